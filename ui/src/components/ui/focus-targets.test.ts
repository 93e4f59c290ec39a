import { afterEach, describe, expect, it } from "vitest";

import { createFocusTargets, type FocusTargets } from "./focus-targets";

function button(name: string): HTMLButtonElement {
  const node = document.createElement("button");
  node.textContent = name;
  document.body.append(node);
  return node;
}

afterEach(() => document.body.replaceChildren());

describe("focus targets", () => {
  it("answers a filed control only while it is filed and on the page", () => {
    const targets = createFocusTargets();
    const edit = button("Edit");
    const unfile = targets.file("edit", edit);
    expect(targets.get("edit")).toBe(edit);
    edit.remove();
    expect(targets.get("edit")).toBeNull();
    document.body.append(edit);
    unfile();
    expect(targets.get("edit")).toBeNull();
    // A control filed anew under the name is not taken off by the old one's unfiling.
    const first = targets.file("edit", edit);
    const second = button("Edit again");
    targets.file("edit", second);
    first();
    expect(targets.get("edit")).toBe(second);
  });

  it("focuses a filed control at once", () => {
    const targets = createFocusTargets();
    const edit = button("Edit");
    targets.file("edit", edit);
    targets.focusWhenShown("edit");
    expect(document.activeElement).toBe(edit);
  });

  it("answers the first control in the page's order among those whose names pass", () => {
    const targets = createFocusTargets();
    const [a, b, c] = ["a", "b", "c"].map(button);
    targets.file("edit-c", c);
    targets.file("edit-a", a);
    targets.file("filter", b);
    expect(targets.first((name) => name.startsWith("edit-"))).toBe(a);
    a.remove();
    expect(targets.first((name) => name.startsWith("edit-"))).toBe(c);
    expect(targets.first((name) => name === "none")).toBeNull();
  });

  // A wish that the next frame has not met goes to the fallback, unless the focus moved on.
  it.each<[string, (waiting: HTMLElement, other: HTMLElement) => void, "fallback" | "other" | "edit"]>([
    ["nothing happened", () => {}, "fallback"],
    ["the focus fell to the body", (waiting) => waiting.blur(), "fallback"],
    ["the user moved the focus", (_waiting, other) => other.focus(), "other"],
    ["the control was filed in time", () => {}, "edit"],
  ])("a wish with a fallback, when %s: the focus ends on the %s", async (_case, meanwhile, ends) => {
    const targets = createFocusTargets();
    const [waiting, other, fallback] = ["search", "other", "filter"].map(button);
    waiting.focus();
    targets.focusWhenShown("edit", () => fallback);
    meanwhile(waiting, other);
    const edit = button("Edit");
    if (ends === "edit") {
      waiting.blur();
      targets.file("edit", edit);
    }
    await new Promise((resolve) => requestAnimationFrame(resolve));
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(document.activeElement).toBe({ fallback, other, edit }[ends]);
  });

  const cases: [string, (other: HTMLElement, targets: FocusTargets) => void, boolean][] = [
    // what happens before the control is filed, whether it then takes the focus
    ["nothing happened: the focus is on the body", () => {}, true],
    ["the focus stands on another control", (other) => other.focus(), false],
    ["the focus moved once and fell again", (other) => (other.focus(), other.blur()), false],
    ["a later wish named another control", (_other, targets) => targets.focusWhenShown("other"), false],
  ];
  it.each(cases)("a control filed later, after %s: takes the focus %s", (_case, meanwhile, takes) => {
    const targets = createFocusTargets();
    const other = button("other");
    targets.focusWhenShown("edit");
    meanwhile(other, targets);
    const edit = button("Edit");
    targets.file("edit", edit);
    expect(document.activeElement === edit).toBe(takes);
  });
});

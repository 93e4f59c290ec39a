import { cleanup, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, onTestFinished, test, vi } from "vitest";

import { bringFocusedIntoView, shownFileKey, useScrollHome } from "./cardScroll";

afterEach(cleanup);

function Scroller({ project, file }: { project: string | null; file: string | null }) {
  const ref = useRef<HTMLDivElement>(null);
  useScrollHome(ref, shownFileKey(project, file));
  return <div ref={ref} data-testid="scroller" />;
}

type Shown = { project: string | null; file: string | null };

describe("the entry card's scroll on another file or project", () => {
  test.each<[string, Shown, Shown, boolean]>([
    ["another file of the project", { project: "p", file: "a" }, { project: "p", file: "b" }, true],
    ["another project, its file with the same id", { project: "p", file: "a" }, { project: "q", file: "a" }, true],
    ["no file any more", { project: "p", file: "a" }, { project: "p", file: null }, true],
    ["a new detail of the same file", { project: "p", file: "a" }, { project: "p", file: "a" }, false],
  ])("%s", (_, first, next, home) => {
    const { rerender } = render(<Scroller {...first} />);
    const scroller = screen.getByTestId("scroller");
    scroller.scrollTop = 400;
    scroller.scrollLeft = 130;
    rerender(<Scroller {...next} />);
    expect([scroller.scrollTop, scroller.scrollLeft]).toEqual(home ? [0, 0] : [400, 130]);
  });

  test("keys of different shown files never agree", () => {
    // A project id that ends like a file id must not make two places one.
    expect(shownFileKey("p/a", "b")).not.toBe(shownFileKey("p", "a/b"));
    expect(shownFileKey(null, "a")).not.toBe(shownFileKey("a", null));
  });
});

describe("a control focused in the entry table", () => {
  // The cells at the card's edges carry the class that keeps them there.
  function Table() {
    return (
      <div onFocus={(event) => bringFocusedIntoView(event.target)}>
        <input data-testid="outside" />
        <table>
          <tbody>
            <tr>
              <td className="sticky-cell left-7">
                <input data-testid="key" />
              </td>
              <td>
                <input data-testid="value" />
              </td>
              <td className="sticky-cell right-0">
                <button type="button" data-testid="save" />
              </td>
            </tr>
          </tbody>
        </table>
      </div>
    );
  }

  test.each([
    ["the value input, in a cell that scrolls sideways", "value", true],
    ["the key input, in a cell that stays at the edge", "key", false],
    ["a button in the actions cell", "save", false],
    ["a control outside the table", "outside", false],
  ])("%s", (_, id, scrolled) => {
    const scrollIntoView = vi.fn();
    Element.prototype.scrollIntoView = scrollIntoView;
    onTestFinished(() => {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    });
    render(<Table />);
    const control = screen.getByTestId(id);
    control.focus();
    expect(scrollIntoView.mock.contexts).toEqual(scrolled ? [control] : []);
    if (scrolled) expect(scrollIntoView).toHaveBeenCalledWith({ block: "nearest", inline: "nearest" });
  });
});

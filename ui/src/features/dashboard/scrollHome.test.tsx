import { cleanup, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, test } from "vitest";

import { shownFileKey, useScrollHome } from "./scrollHome";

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

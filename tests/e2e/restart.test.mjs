// End-to-end test of the restart: the program starts again in the same
// process, and what the old window left behind is waited for, so no ended
// helper process of it lingers as a zombie of the new program.
import { existsSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { binary, bridgeCall, freshDataHome, openWindow } from "./window.mjs";

// The parent and state of a process from /proc, or null once it is gone.
function processStatus(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const [state, parent] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return { state, parent: Number(parent) };
  } catch {
    return null;
  }
}

function childrenOf(pid) {
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .map(Number)
    .filter((child) => processStatus(child)?.parent === pid);
}

function programOf(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

describe("the restart", () => {
  const dataHome = freshDataHome();
  let window;
  let program;

  before(async () => {
    window = await openWindow({ env: { XDG_DATA_HOME: dataHome } });
    // The driver starts the program through its wrapper script.
    const target = realpathSync(binary);
    program = childrenOf(window.driverPid)
      .flatMap((wrapper) => childrenOf(wrapper))
      .find((pid) => programOf(pid) === target);
  });

  after(async () => {
    if (program) {
      try {
        process.kill(program, "SIGKILL");
      } catch {
        // gone already
      }
      // The wrapper keeps the exit code in the window's scratch folder, which close removes.
      for (const deadline = Date.now() + 5000; !existsSync(window.exitFile) && Date.now() < deadline; ) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
    await window?.close();
    rmSync(dataHome, { recursive: true, force: true });
  });

  test("starts again in the same process and leaves no ended process of the old window behind", async () => {
    assert.ok(program, "the program's process is found below the driver");
    assert.deepEqual(await bridgeCall(window.driver, "app:version"), { ok: "2.0.1" });
    const oldHelpers = childrenOf(program);
    assert.ok(oldHelpers.length > 0, "the window runs helper processes of its own");

    await window.driver.executeScript("window.__KEYLOFT__.invoke('process:restart', {}); return true;").catch(() => {});
    // The old window's helpers end once the exec has closed their
    // connections; the new program must wait for them, and for every other
    // child that ends. A child may be seen ended for the moment before its
    // waiter takes it, so what counts is one that stays.
    const unreaped = () =>
      childrenOf(program)
        .map((pid) => ({ pid, ...processStatus(pid) }))
        .filter(({ pid, state }) => state === "Z" || oldHelpers.includes(pid))
        .map(({ pid, state }) => `${pid} ${state}${oldHelpers.includes(pid) ? " (of the old window)" : ""}`);
    // The new window's own helpers running say that the new program is up.
    const newHelpers = () =>
      childrenOf(program).filter((pid) => !oldHelpers.includes(pid) && processStatus(pid)?.state !== "Z");
    let left = unreaped();
    for (
      const deadline = Date.now() + 30000;
      (left.length > 0 || newHelpers().length === 0) && Date.now() < deadline;
      left = unreaped()
    ) {
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    assert.deepEqual(left, [], "child processes of the program ended and never waited for");
    assert.equal(programOf(program), realpathSync(binary), "the same process runs the program again");
    assert.ok(newHelpers().length > 0, "the new program runs helper processes of its own");
  });
});

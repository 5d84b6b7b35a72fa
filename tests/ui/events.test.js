import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { heard, on, send } from "../../ui/src/drawer/events.js";
import { setView, state } from "../../ui/src/drawer/page.js";
import { quickActions, registerQuickAction } from "../../ui/src/drawer/quickactions.js";

describe("the drawer's bus", () => {
  it("a name nobody declared throws at once, whether sent, listened to or asked about", () => {
    for (const use of [() => send("setting-changd", {}), () => on("drawer-note", () => {}), () => heard("hooks")]) {
      assert.throws(use, /no event/);
    }
  });

  it("carries a declared event to its listeners, and says a request is heard only while someone listens", () => {
    assert.equal(heard("customize"), false);
    const stop = new AbortController();
    const seen = [];
    on("customize", (anchor) => seen.push(anchor), { signal: stop.signal });
    assert.equal(heard("customize"), true);
    send("customize", "button");
    stop.abort();
    assert.equal(heard("customize"), false);
    assert.deepEqual(seen, ["button"]);
  });
});

describe("quick actions", () => {
  const action = (token) => ({ token, glyph: "x", footer: false, title: () => token, offered: () => true, run: () => {} });

  it("keep the built-in order whatever order their modules register in; a token registers once", () => {
    const mine = ["saveImageAs", "zzUnknown", "openFile", "typeOut"];
    for (const token of mine) registerQuickAction(action(token));
    const listed = quickActions().map((a) => a.token).filter((token) => mine.includes(token));
    assert.deepEqual(listed, ["openFile", "typeOut", "saveImageAs", "zzUnknown"]);
    assert.throws(() => registerQuickAction(action("openFile")), /twice/);
  });
});

describe("the page state", () => {
  it("is read anywhere and changed only through page.js", () => {
    assert.throws(() => {
      state.view = "emoji";
    }, /changes through page\.js/);
    setView("emoji");
    assert.equal(state.view, "emoji");
  });
});

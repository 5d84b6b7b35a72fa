// The diagram editor's page-free rules: zoom steps and bounds, the drawing's scale, the drag
// threshold and travel, the key map and the starter tiles' key moves.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import {
  dragged, editorKey, scaleOf, stillThere, tileAfter, travel, zoomIn, zoomOut,
} from "../../ui/src/notes/diagramrules.js";

describe("diagram zoom", () => {
  it("steps by 1.25 and stays within 0.25 and 4", () => {
    let zoom = 1;
    const seen = [];
    for (let i = 0; i < 8; i += 1) seen.push((zoom = zoomIn(zoom)));
    assert.deepEqual(seen.slice(0, 4), [1.25, 1.5625, 1.953125, 2.44140625]);
    assert.equal(seen.at(-1), 4);
    assert.ok(seen.every((z) => z <= 4));
    for (let i = 0; i < 20; i += 1) zoom = zoomOut(zoom);
    assert.equal(zoom, 0.25);
    assert.equal(zoomIn(zoomOut(1)), 1);
  });
});

describe("diagram scale", () => {
  const cases = [
    // zoom, scroller inner width, box width, scale
    [1, 540, 1000, 0.5],
    [2, 540, 1000, 1],
    [1, 540, 100, 1.4], // a small drawing is not blown up past 1.4
    [1, 340, 10000, 0.3], // a huge one is not shrunk past 0.3
    [0.5, 340, 10000, 0.15], // the zoom applies after the fit's bounds
    [1, 1040, 0, 1.4], // a box of no width counts as 1 unit
  ];
  for (const [zoom, inner, box, expected] of cases) {
    it(`zoom ${zoom}, width ${inner}, box ${box} → ${expected}`, () => {
      assert.equal(scaleOf(zoom, inner, box), expected);
    });
  }
});

describe("diagram drag", () => {
  it("is a click below 3 pixels of travel and a drag from 3", () => {
    for (const [dx, dy, drag] of [[2, 0, false], [0, -2, false], [2, 2, false], [3, 0, true], [0, -3, true], [-2.2, 2.2, true]]) {
      assert.equal(dragged(dx, dy), drag, `${dx},${dy}`);
    }
  });

  it("moves by the travel over the scale, in whole units", () => {
    assert.deepEqual(travel(50, -20, 0.5), { dx: 100, dy: -40 });
    assert.deepEqual(travel(7, 3, 2), { dx: 4, dy: 2 });
    assert.ok(Object.is(travel(-0.2, 0.1, 1).dx, 0), "no -0 is sent");
  });
});

describe("diagram keys", () => {
  const cases = [
    [{ key: "Tab" }, { act: "child" }],
    [{ key: "Tab", shiftKey: true }, null],
    [{ key: "Enter" }, { act: "sibling" }],
    [{ key: "Enter", shiftKey: true }, null],
    [{ key: "Delete" }, { act: "delete" }],
    [{ key: "Backspace" }, { act: "delete" }],
    [{ key: "F2" }, { act: "type" }],
    [{ key: " " }, { act: "type" }],
    [{ key: "Escape" }, { act: "clear" }],
    [{ key: "d", ctrlKey: true }, { act: "duplicate" }],
    [{ key: "D", metaKey: true, shiftKey: true }, { act: "duplicate" }],
    [{ key: "=", ctrlKey: true }, { act: "zoomIn" }],
    [{ key: "+", ctrlKey: true, shiftKey: true }, { act: "zoomIn" }],
    [{ key: "-", ctrlKey: true }, { act: "zoomOut" }],
    [{ key: "0", ctrlKey: true }, { act: "zoomReset" }],
    [{ key: "ArrowLeft" }, { act: "move", dx: -10, dy: 0 }],
    [{ key: "ArrowDown" }, { act: "move", dx: 0, dy: 10 }],
    [{ key: "ArrowUp", shiftKey: true }, { act: "move", dx: 0, dy: -40 }],
    [{ key: "ArrowRight", shiftKey: true }, { act: "move", dx: 40, dy: 0 }],
    // Left to the page: its own Ctrl keys, Alt chords and typing.
    [{ key: "n", ctrlKey: true }, null],
    [{ key: "ArrowLeft", altKey: true }, null],
    [{ key: "d", ctrlKey: true, altKey: true }, null],
    [{ key: "a" }, null],
  ];
  for (const [event, expected] of cases) {
    it(JSON.stringify(event), () => assert.deepEqual(editorKey(event), expected));
  }
});

describe("starter tiles", () => {
  it("move by one sideways and by a row of three up and down, wrapping around", () => {
    const cases = [
      // from, key, tiles, to
      [0, "ArrowRight", 4, 1],
      [3, "ArrowRight", 4, 0],
      [0, "ArrowLeft", 4, 3],
      [0, "ArrowDown", 4, 3],
      [2, "ArrowDown", 4, 1],
      [1, "ArrowUp", 4, 2],
      [0, "ArrowDown", 0, 0],
      [1, "Enter", 4, null],
    ];
    for (const [from, key, count, to] of cases) assert.equal(tileAfter(from, key, count), to, `${from} ${key} of ${count}`);
  });
});

it("a selection keeps only the shapes still drawn, in its order", () => {
  assert.deepEqual(stillThere(["n3", "n1", "n9"], [{ id: "n1" }, { id: "n2" }, { id: "n3" }]), ["n3", "n1"]);
});

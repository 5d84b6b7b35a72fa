// The quick actions' saved order, shared by the action bar and the cards, and the bar's subject.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { ORDERABLE, applyOrder, dropSlot, globalOrder, reorder } from "../../ui/src/drawer/picking/actionorder.js";
import { subjectOf } from "../../ui/src/drawer/picking/actionbar.js";

// The quick-action tokens a prose text clip and a picture are offered, in built-in order.
const TEXT = ["smart", "fixSpelling", "qrCode", "transform", "editClip", "markdownPreview", "regexTest", "csvTable", "typeOut", "burn"];
const PICTURE = ["extractText", "scanImage", "decodeQR", "redact", "saveImageAs", "burn"];
const items = (tokens) => tokens.map((token) => ({ token }));
const tokensOf = (list) => list.map((item) => item.token);
const shown = (tokens, saved) => tokensOf(applyOrder(items(tokens), saved));

describe("applying the saved order", () => {
  const cases = [
    { name: "no saved order keeps the list", saved: [], want: TEXT },
    {
      name: "saved qrCode, smart on a text clip: those two first, the rest as built",
      saved: ["qrCode", "smart"],
      want: ["qrCode", "smart", "fixSpelling", "transform", "editClip", "markdownPreview", "regexTest", "csvTable", "typeOut", "burn"],
    },
    { name: "a token that no longer exists is harmless", saved: ["gone", "burn"], want: ["burn", ...TEXT.slice(0, -1)] },
    { name: "only unknown tokens keep the list", saved: ["gone", "older"], want: TEXT },
    { name: "a repeated token sorts by its first place", saved: ["typeOut", "qrCode", "typeOut"], want: ["typeOut", "qrCode", ...TEXT.filter((t) => t !== "typeOut" && t !== "qrCode")] },
  ];
  for (const { name, saved, want } of cases) {
    it(name, () => assert.deepEqual(shown(TEXT, saved), want));
  }
  it("items not saved keep their given order, even when the given order is not built-in", () => {
    assert.deepEqual(shown(["burn", "qrCode", "smart"], ["smart"]), ["smart", "burn", "qrCode"]);
  });
});

describe("the whole order", () => {
  it("saved known tokens first, once each, then every other in built-in order", () => {
    const whole = globalOrder(["burn", "gone", "qrCode", "burn"]);
    assert.deepEqual(whole.slice(0, 2), ["burn", "qrCode"]);
    assert.deepEqual(whole.slice(2), ORDERABLE.filter((t) => t !== "burn" && t !== "qrCode"));
    assert.equal(ORDERABLE.length, 19);
  });
});

describe("reordering after a drag", () => {
  it("a drag in a text clip's section leaves a picture's order untouched, and back", () => {
    const afterText = reorder([], TEXT, TEXT.indexOf("qrCode"), 0);
    assert.deepEqual(shown(TEXT, afterText), ["qrCode", ...TEXT.filter((t) => t !== "qrCode")]);
    assert.deepEqual(shown(PICTURE, afterText), PICTURE);
    const pictureSection = shown(PICTURE, afterText);
    const afterPicture = reorder(afterText, pictureSection, pictureSection.indexOf("saveImageAs"), 0);
    assert.deepEqual(shown(PICTURE, afterPicture), ["saveImageAs", ...PICTURE.filter((t) => t !== "saveImageAs")]);
    assert.deepEqual(shown(TEXT, afterPicture), shown(TEXT, afterText));
  });
  it("a shared token moved among a picture's actions keeps the text clip's order", () => {
    const saved = reorder([], PICTURE, PICTURE.indexOf("burn"), 0);
    assert.equal(shown(PICTURE, saved)[0], "burn");
    assert.deepEqual(shown(TEXT, saved), TEXT);
  });
  const edges = [
    { name: "a place past the end puts it last", section: ["smart", "qrCode", "burn"], from: 0, to: 99, want: ["qrCode", "burn", "smart"] },
    { name: "a negative place puts it first", section: ["smart", "qrCode", "burn"], from: 2, to: -3, want: ["burn", "smart", "qrCode"] },
    { name: "dropped where it was changes nothing", section: ["smart", "qrCode", "burn"], from: 1, to: 1, want: ["smart", "qrCode", "burn"] },
  ];
  for (const { name, section, from, to, want } of edges) {
    it(name, () => assert.deepEqual(shown(section, reorder([], section, from, to)), want));
  }
  it("no token at `from` gives the whole order unchanged", () => {
    assert.deepEqual(reorder(["qrCode", "gone"], ["smart"], 3, 0), globalOrder(["qrCode"]));
  });
  it("an unknown token of the section is kept, after the known ones", () => {
    const saved = reorder([], ["newTool", "burn"], 0, 1);
    assert.deepEqual(saved.slice(-2), ["burn", "newTool"]);
    assert.deepEqual(shown(["newTool", "burn"], saved), ["burn", "newTool"]);
  });
});

describe("drop slot", () => {
  const row = [{ x: 50, y: 10 }, { x: 150, y: 10 }, { x: 250, y: 10 }];
  const two = [...row, { x: 50, y: 40 }, { x: 150, y: 40 }];
  const cases = [
    { name: "no slots gives 0", slots: [], point: { x: 500, y: 500 }, want: 0 },
    { name: "the nearest in the row", slots: row, point: { x: 170, y: 12 }, want: 1 },
    { name: "a tie between two slots takes the first", slots: row, point: { x: 100, y: 10 }, want: 0 },
    { name: "a tie between rows takes the first", slots: two, point: { x: 50, y: 25 }, want: 0 },
    { name: "a nearer row wins over a slot straight above", slots: two, point: { x: 250, y: 26 }, want: 4 },
    { name: "exactly on a slot", slots: two, point: { x: 250, y: 10 }, want: 2 },
  ];
  for (const { name, slots, point, want } of cases) {
    it(name, () => assert.equal(dropSlot(slots, point), want));
  }
});

describe("the bar's subject", () => {
  const cases = [
    { name: "white space runs become one space, trimmed", row: { preview: "  a\n\n\tb  c " }, want: "a b c" },
    { name: "cut to 48 characters", row: { preview: "x".repeat(60) }, want: "x".repeat(48) },
    { name: "an emoji is one character, never halved", row: { preview: "😀".repeat(50) }, want: "😀".repeat(48) },
    { name: "markup stays text", row: { preview: "<b>bold</b>" }, want: "<b>bold</b>" },
    { name: "empty", row: { preview: " \n " }, want: "the selected clip" },
    { name: "masked never shows the text", row: { preview: "hunter2", masked: true }, want: "a sensitive clip" },
  ];
  for (const { name, row, want } of cases) {
    it(name, () => assert.equal(subjectOf(row).text, want));
  }
});

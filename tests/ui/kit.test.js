// The page kit's pure rules: the desktop rule, the type scale, kinds, label icons and icons.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { ICONS, icon, iconElement } from "../../ui/src/kit/icons.js";
import { desktopOf, labelGlyph, typeOf, typeScale } from "../../ui/src/kit/kit.js";

describe("desktop rule", () => {
  const cases = [
    ["ubuntu:GNOME", "gnome"], ["pop:GNOME", "gnome"], ["Unity", "gnome"], ["LXQt", "kde"], ["KDE", "kde"],
    ["GNOME:KDE", "kde"], ["X-Cinnamon", "other"], ["", "other"], ["GNOME-Flashback", "other"],
  ];
  for (const [names, want] of cases) it(`${JSON.stringify(names)} → ${want}`, () => assert.equal(desktopOf(names), want));
});

describe("type scale", () => {
  it("14.7 px body", () => {
    assert.deepEqual(typeScale(14.7), { caption: 12.1, small: 13.2, body: 14.7, title: 17.3, display: 20 });
  });
  it("rounds to one decimal", () => {
    assert.deepEqual(typeScale(11), { caption: 9, small: 9.9, body: 11, title: 13, display: 15 });
  });
});

describe("kinds and label icons", () => {
  it("unknown types take the text kind; long reads as Text", () => {
    assert.equal(typeOf("long").name, "Text");
    assert.equal(typeOf("weird"), typeOf("text"));
    assert.equal(typeOf("toString"), typeOf("text"));
    assert.equal(typeOf("color").icon, "eyedropper");
  });
  it("label symbols", () => {
    assert.equal(labelGlyph("star.fill"), "star");
    assert.equal(labelGlyph("lightbulb.fill"), "lightbulb");
    assert.equal(labelGlyph("nope"), "tag-fill");
  });
});

describe("icons", () => {
  it("draws every named icon as stroked SVG; unknown names give nothing", () => {
    assert.equal(Object.keys(ICONS).length, 113);
    const svg = icon("trash");
    assert.match(svg, /^<svg [^>]*viewBox="0 0 16 16"[^>]*fill="none"[^>]*stroke="currentColor"[^>]*stroke-width="1.6"/);
    assert.match(svg, /aria-hidden="true"/);
    assert.equal(icon("none").endsWith("></svg>"), true);
    assert.equal(icon("no-such-icon"), "");
  });
  it("names inherited by every object are unknown too", () => {
    for (const name of ["constructor", "toString", "__proto__", "hasOwnProperty", "valueOf"]) {
      assert.equal(icon(name), "", name);
      assert.equal(iconElement(name), null, name);
    }
  });
});

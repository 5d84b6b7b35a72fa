// The drawer's background effects on a recording 2D context: what each drawing leaves, the pure
// black rule, the grain's fixed pattern, the grey accent's second light, the header veil, and
// that a repaint with unchanged inputs draws nothing.
import assert from "node:assert/strict";
import { afterEach, describe, it } from "node:test";

import { EFFECTS, drawBackdrop, effectAccent } from "../../ui/src/kit/backgrounds.js";

/** A canvas whose context records every call and every style set, gradients with their stops. */
function recordingCanvas(width = 400, height = 300) {
  const calls = [];
  const gradient = (kind, args) => {
    const g = { kind, args, stops: [], addColorStop: (at, colour) => g.stops.push([at, colour]) };
    return g;
  };
  const ctx = new Proxy({}, {
    get(target, name) {
      if (name === "createLinearGradient") return (...args) => gradient("linear", args);
      if (name === "createRadialGradient") return (...args) => gradient("radial", args);
      if (name in target) return target[name];
      return (...args) => calls.push([name, ...args]);
    },
    set(target, name, value) {
      target[name] = value;
      calls.push([`${String(name)}=`, value]);
      return true;
    },
  });
  return { clientWidth: width, clientHeight: height, width: 300, height: 150, getContext: () => ctx, calls };
}

const LOOK = { effect: "aurora", color: "#F26A0D", dark: true, pureBlack: false, themeTint: true, backdrop: "#0B0A09" };
const draws = (calls) => calls.filter(([name]) => ["fill", "fillRect", "stroke"].includes(name));
const alphaOf = (colour) => Number(/rgba\([^)]*,\s*([\d.]+)\)$/.exec(colour)[1]);

afterEach(() => {
  delete globalThis.devicePixelRatio;
});

describe("background effects", () => {
  it("lists the sixteen effects in menu order, plain first", () => {
    assert.equal(EFFECTS.length, 16);
    assert.deepEqual(EFFECTS[0], { id: "plain", name: "Plain" });
    assert.deepEqual(EFFECTS.at(-1), { id: "constellation", name: "Stardust" });
  });

  it("the effect's accent follows the colour rules", () => {
    const cases = [
      ["#F26A0D", { dark: false }, [242, 106, 13]],
      ["#FFFFFF", { dark: false }, [77, 77, 77]],
      ["#F26A0D", { dark: true }, [242, 106, 13]],
      ["#000000", { dark: true, pureBlack: true, themeTint: true }, [98, 98, 98]],
      ["#337AFF", { dark: true, pureBlack: true, themeTint: true }, [129, 171, 251]],
      ["#202020", { dark: true }, [230, 235, 245]],
      ["#C8C8C8", { dark: true }, [200, 200, 200]],
      ["#800000", { dark: true }, [204, 0, 0]],
    ];
    for (const [color, look, want] of cases) {
      const got = effectAccent({ color, pureBlack: false, themeTint: false, ...look }).map((v) => Math.round(v * 255));
      assert.deepEqual(got, want, `${color} ${JSON.stringify(look)}`);
    }
  });

  it("plain, a 0×0 box and an unknown effect leave the canvas cleared", () => {
    const cases = [
      ["plain", 400, 300, 400, 300],
      ["aurora", 0, 0, 1, 1],
      ["grain", 0, 120, 1, 120],
      ["nonesuch", 400, 300, 400, 300],
    ];
    for (const [effect, w, h, pw, ph] of cases) {
      const canvas = recordingCanvas(w, h);
      assert.equal(drawBackdrop(canvas, { ...LOOK, effect }), true, effect);
      assert.deepEqual([canvas.width, canvas.height], [pw, ph], `${effect} ${w}×${h}`);
      assert.deepEqual(draws(canvas.calls), [], `${effect} ${w}×${h} drew`);
      assert.ok(canvas.calls.some(([name]) => name === "clearRect"), `${effect} not cleared`);
    }
  });

  it("sizes the canvas to its box times the pixel ratio and draws in box units", () => {
    globalThis.devicePixelRatio = 2;
    const canvas = recordingCanvas(500, 200);
    drawBackdrop(canvas, LOOK);
    assert.deepEqual([canvas.width, canvas.height], [1000, 400]);
    assert.deepEqual(canvas.calls.find(([name]) => name === "setTransform"), ["setTransform", 2, 0, 0, 2, 0, 0]);
  });

  it("every effect but plain draws something, in dark and light", () => {
    for (const { id } of EFFECTS.slice(1)) {
      for (const dark of [true, false]) {
        const canvas = recordingCanvas();
        drawBackdrop(canvas, { ...LOOK, effect: id, dark });
        assert.ok(draws(canvas.calls).length > 0, `${id} dark=${dark}`);
      }
    }
  });

  it("on pure black, dots are of radius 1.6 and no alpha passes 0.48", () => {
    const canvas = recordingCanvas(1200, 600);
    drawBackdrop(canvas, { ...LOOK, effect: "dots", pureBlack: true, color: "#6E7681", backdrop: "#000000" });
    const radii = canvas.calls.filter(([name]) => name === "arc").map((call) => call[3]);
    assert.ok(radii.length > 1000);
    assert.deepEqual([...new Set(radii)], [1.6]);
    const dotAlphas = canvas.calls.filter(([name, v]) => name === "fillStyle=" && typeof v === "string").map(([, v]) => alphaOf(v));
    // Doubled, every dot of a box reaches the cap.
    assert.deepEqual([...new Set(dotAlphas)], [0.48]);
    // Not on pure black: the dark radius, and alphas fading from the middle.
    const normal = recordingCanvas(1200, 600);
    drawBackdrop(normal, { ...LOOK, effect: "dots" });
    assert.deepEqual([...new Set(normal.calls.filter(([name]) => name === "arc").map((call) => call[3]))], [1.4]);
    const normalAlphas = normal.calls.filter(([name, v]) => name === "fillStyle=" && typeof v === "string").map(([, v]) => alphaOf(v));
    assert.ok(Math.min(...normalAlphas) > 0.16 && Math.max(...normalAlphas) < 0.4 && Math.min(...normalAlphas) < 0.3);
  });

  it("grain draws the same pattern on every draw of the same size", () => {
    const first = recordingCanvas(640, 240);
    const second = recordingCanvas(640, 240);
    drawBackdrop(first, { ...LOOK, effect: "grain" });
    drawBackdrop(second, { ...LOOK, effect: "grain" });
    const rects = first.calls.filter(([name]) => name === "rect");
    assert.ok(rects.length > 500);
    assert.equal(JSON.stringify(second.calls), JSON.stringify(first.calls));
  });

  it("a grey accent makes aurora's second light the fixed grey-blue in dark", () => {
    const cases = [
      ["#8E8E93", true, "rgba(194, 214, 240, 0.3)"],
      ["#000000", true, "rgba(194, 214, 240, 0.3)"],
      ["#8E8E93", false, "rgba(115, 133, 158, 0.26)"],
    ];
    for (const [color, dark, want] of cases) {
      const canvas = recordingCanvas();
      drawBackdrop(canvas, { ...LOOK, color, dark });
      const gradients = canvas.calls.filter(([name, v]) => name === "fillStyle=" && typeof v === "object").map(([, g]) => g);
      assert.equal(gradients[2].kind, "radial");
      assert.equal(gradients[2].stops[0][1], want, `${color} dark=${dark}`);
    }
    // A coloured accent turns its hue instead.
    const coloured = recordingCanvas();
    drawBackdrop(coloured, LOOK);
    const third = coloured.calls.filter(([name, v]) => name === "fillStyle=" && typeof v === "object")[2][1];
    assert.notEqual(third.stops[0][1], "rgba(194, 214, 240, 0.3)");
  });

  it("the header veil lies over the top only in dark, in the backdrop's colour", () => {
    for (const [dark, h, veiled] of [[true, 300, 160], [true, 120, 120], [false, 300, 0]]) {
      const canvas = recordingCanvas(400, h);
      drawBackdrop(canvas, { ...LOOK, effect: "halo", dark, backdrop: "#0B0A09" });
      const last = canvas.calls.filter(([name]) => name === "fillRect").at(-1);
      const style = canvas.calls.filter(([name]) => name === "fillStyle=").at(-1)[1];
      const isVeil = style.stops?.[0]?.[1] === "rgba(11, 10, 9, 0.68)";
      assert.equal(isVeil, veiled > 0, `dark=${dark}`);
      if (veiled) {
        assert.deepEqual(last, ["fillRect", 0, 0, 400, veiled]);
        assert.deepEqual(style.stops.map(([at]) => at), [0, 104 / 160, 1]);
        assert.equal(style.stops[2][1], "rgba(11, 10, 9, 0)");
      }
    }
  });

  it("a second repaint with the same inputs draws nothing; a change of any input redraws", () => {
    const changes = [
      ["effect", (look) => ({ ...look, effect: "halo" })],
      ["colour", (look) => ({ ...look, color: "#337AFF" })],
      ["dark", (look) => ({ ...look, dark: false })],
      ["pure black", (look) => ({ ...look, pureBlack: true })],
      ["backdrop", (look) => ({ ...look, backdrop: "#000000" })],
    ];
    for (const [what, change] of changes) {
      const canvas = recordingCanvas();
      assert.equal(drawBackdrop(canvas, LOOK), true);
      canvas.calls.length = 0;
      assert.equal(drawBackdrop(canvas, { ...LOOK }), false, what);
      assert.deepEqual(canvas.calls, [], `${what}: the same inputs drew`);
      assert.equal(drawBackdrop(canvas, change(LOOK)), true, what);
      assert.ok(draws(canvas.calls).length > 0, `${what}: not redrawn`);
    }
    const canvas = recordingCanvas();
    drawBackdrop(canvas, LOOK);
    canvas.clientWidth = 401;
    assert.equal(drawBackdrop(canvas, LOOK), true, "box");
    globalThis.devicePixelRatio = 2;
    assert.equal(drawBackdrop(canvas, LOOK), true, "pixel ratio");
    assert.equal(canvas.width, 802);
    assert.equal(drawBackdrop(canvas, LOOK), false);
  });
});

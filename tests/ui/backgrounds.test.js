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
  // Setting a size is recorded too: it clears the canvas. Canvases the drawing makes are recording ones.
  const size = { width: 300, height: 150 };
  const canvas = { clientWidth: width, clientHeight: height, getContext: () => ctx, calls, made: [] };
  for (const side of ["width", "height"]) {
    Object.defineProperty(canvas, side, {
      get: () => size[side],
      set: (value) => { size[side] = value; calls.push([`${side}=`, value]); },
    });
  }
  canvas.ownerDocument = { createElement: () => { const made = recordingCanvas(0, 0); canvas.made.push(made); return made; } };
  return canvas;
}

// What a canvas shows: its calls since its size was last set, each image laid on it replaced by what
// that image shows.
function shown(canvas) {
  const from = canvas.calls.findLastIndex(([name]) => name === "width=" || name === "height=") + 1;
  return canvas.calls.slice(from).flatMap((call) => (call[0] === "drawImage" && call[1]?.calls ? shown(call[1]) : [call]));
}
const gradientsOf = (calls) => calls.filter(([name, v]) => name === "fillStyle=" && typeof v === "object").map(([, g]) => g);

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
        assert.ok(draws(shown(canvas)).length > 0, `${id} dark=${dark}`);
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
      const gradients = gradientsOf(shown(canvas));
      assert.equal(gradients[2].kind, "radial");
      assert.equal(gradients[2].stops[0][1], want, `${color} dark=${dark}`);
    }
    // A coloured accent turns its hue instead.
    const coloured = recordingCanvas();
    drawBackdrop(coloured, LOOK);
    const third = gradientsOf(shown(coloured))[2];
    assert.notEqual(third.stops[0][1], "rgba(194, 214, 240, 0.3)");
  });

  it("aurora and mesh draw their light at a quarter of the box, in box units, scaled up smoothly over the whole box", () => {
    for (const [effect, w, h, ratio] of [["aurora", 1920, 670, 1], ["mesh", 401, 298, 2]]) {
      globalThis.devicePixelRatio = ratio;
      const canvas = recordingCanvas(w, h);
      drawBackdrop(canvas, { ...LOOK, effect, color: "#F26A0D" });
      const laid = canvas.calls.filter(([name]) => name === "drawImage");
      assert.equal(laid.length, 1, effect);
      const [, small, x, y, dw, dh] = laid[0];
      assert.deepEqual([small.width, small.height], [Math.ceil(w / 4), Math.ceil(h / 4)], effect);
      assert.deepEqual(shown(small).find(([name]) => name === "setTransform"), ["setTransform", 0.25, 0, 0, 0.25, 0, 0]);
      // The light fills the whole box, and the image covers it (less than a small pixel more).
      assert.ok(draws(shown(small)).every((call) => JSON.stringify(call) === JSON.stringify(["fillRect", 0, 0, w, h])), effect);
      assert.ok(x === 0 && y === 0 && dw >= w && dw < w + 4 && dh >= h && dh < h + 4, `${effect} laid at ${[x, y, dw, dh]}`);
      const smoothing = canvas.calls.filter(([name]) => name.startsWith("imageSmoothing"));
      assert.deepEqual(smoothing, [["imageSmoothingEnabled=", true], ["imageSmoothingQuality=", "low"]]);
      // A second drawing reuses the small canvas.
      drawBackdrop(canvas, { ...LOOK, effect, color: "#337AFF" });
      assert.equal(canvas.made.length, 1, effect);
    }
  });

  it("aurora's and mesh's lights keep their places, colours and alphas in dark, light and on pure black", () => {
    // A grey accent: aurora's second light and mesh's blobs take the fixed greys. Box 400×300, R 400.
    const grey = { ...LOOK, color: "#8E8E93", themeTint: false };
    const looks = { dark: grey, light: { ...grey, dark: false }, pure: { ...grey, pureBlack: true } };
    const A = "142, 142, 147";
    const cases = [
      ["aurora", "dark", [[A, 0.22, 0.1], [A, 0.38, 0.16], ["194, 214, 240", 0.3, 0.12]]],
      ["aurora", "light", [[A, 0.2, 0.1], [A, 0.32, 0.12], ["115, 133, 158", 0.26, 0.1]]],
      ["aurora", "pure", [[A, 0.319, 0.145], [A, 0.44, 0.232], ["194, 214, 240", 0.435, 0.174]]],
      ["mesh", "dark", [["230, 235, 245", 0.34, 0.1088], ["199, 214, 240", 0.3, 0.096], ["179, 189, 209", 0.24, 0.0768]]],
      ["mesh", "light", [["89, 89, 89", 0.28, 0.0896], ["115, 115, 115", 0.26, 0.0832], ["102, 102, 102", 0.22, 0.0704]]],
      ["mesh", "pure", [["230, 235, 245", 0.44, 0.1408], ["199, 214, 240", 0.435, 0.1392], ["179, 189, 209", 0.348, 0.1114]]],
    ];
    const places = {
      aurora: [["linear", 200, 0, 200, 300], ["radial", 304, 132, 0, 304, 132, 328], ["radial", 96, 198, 0, 96, 198, 300]],
      mesh: [["radial", 112, 132, 0, 112, 132, 288], ["radial", 304, 150, 0, 304, 150, 272], ["radial", 200, 234, 0, 200, 234, 280]],
    };
    for (const [effect, look, lights] of cases) {
      const canvas = recordingCanvas(400, 300);
      drawBackdrop(canvas, { ...looks[look], effect });
      const veil = look === "light" ? 0 : 1;
      const gradients = gradientsOf(shown(canvas));
      assert.equal(gradients.length, 3 + veil, `${effect} ${look}`);
      const middle = effect === "aurora" ? 0.45 : 0.46;
      gradients.slice(0, 3).forEach((g, i) => {
        const [rgb, first, second] = lights[i];
        assert.deepEqual([g.kind, ...g.args.map((v) => Math.round(v * 1000) / 1000)], places[effect][i], `${effect} ${look} ${i}`);
        assert.deepEqual(g.stops, [[0, `rgba(${rgb}, ${first})`], [middle, `rgba(${rgb}, ${second})`], [1, "rgba(0, 0, 0, 0)"]], `${effect} ${look} ${i}`);
      });
    }
  });

  it("the header veil lies over the top only in dark, in the backdrop's colour", () => {
    // Aurora and mesh draw their light on a smaller canvas: the veil still lies on the backdrop, last.
    const cases = ["halo", "aurora", "mesh"].flatMap((effect) => [[effect, true, 300, 160], [effect, true, 120, 120], [effect, false, 300, 0]]);
    for (const [effect, dark, h, veiled] of cases) {
      const canvas = recordingCanvas(400, h);
      drawBackdrop(canvas, { ...LOOK, effect, dark, backdrop: "#0B0A09" });
      const last = canvas.calls.filter(([name]) => ["fillRect", "drawImage"].includes(name)).at(-1);
      const style = canvas.calls.filter(([name]) => name === "fillStyle=").at(-1)?.[1];
      const isVeil = style?.stops?.[0]?.[1] === "rgba(11, 10, 9, 0.68)";
      assert.equal(isVeil, veiled > 0, `${effect} dark=${dark}`);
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
      for (const each of [canvas, ...canvas.made]) each.calls.length = 0;
      assert.equal(drawBackdrop(canvas, { ...LOOK }), false, what);
      assert.deepEqual([canvas, ...canvas.made].flatMap((each) => each.calls), [], `${what}: the same inputs drew`);
      assert.equal(drawBackdrop(canvas, change(LOOK)), true, what);
      assert.ok(draws(shown(canvas)).length > 0, `${what}: not redrawn`);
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

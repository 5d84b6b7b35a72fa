// The colour themes: the accent moved to a readable contrast, the selected chip's ramp and ink,
// and every theme painted onto a stand-in root element in light and dark, with and without a tint.
import assert from "node:assert/strict";
import { afterEach, describe, it } from "node:test";

import {
  DEFAULT_THEME, GROUPS, THEMES, THEME_VARIABLES, TINTS, accentFor, applyTheme, contrast, isDark, over,
  selectedChip, setSystemAccent, themeOf,
} from "../../ui/src/kit/themes.js";

/** "#rrggbb" or "rgb(r, g, b)" as channels. */
function channelsOf(text) {
  const hex = /^#([0-9a-f]{6})$/i.exec(text);
  if (hex) return [0, 2, 4].map((i) => Number.parseInt(hex[1].slice(i, i + 2), 16));
  const rgb = /^rgb\((\d+), (\d+), (\d+)\)$/.exec(text);
  assert.ok(rgb, `${text} is a hex or rgb() colour`);
  return rgb.slice(1).map(Number);
}

const ENDS = ["rgb(0, 0, 0)", "rgb(255, 255, 255)"];

describe("accentFor", () => {
  const rows = [
    // name, accent, backdrop, target, expected ("moved" when only its contrast is known)
    { name: "already readable stays hex", accent: "#0A84FF", backdrop: "#000000", target: 4.5, expected: "#0A84FF" },
    { name: "exactly black on white", accent: "#000000", backdrop: "#FFFFFF", target: 4.5, expected: "#000000" },
    { name: "Banana on its light backdrop darkens", accent: "#FACC15", backdrop: "#F2EDD7", target: 3, toward: "black" },
    { name: "Banana text darkens", accent: "#FACC15", backdrop: "#F2EDD7", target: 4.5, toward: "black" },
    { name: "Mood Indigo on black lightens", accent: "#4338CA", backdrop: "#000000", target: 4.5, toward: "white" },
    // Luminance 0.1812 (above 0.18) ends in black; 0.1779 ends in white.
    { name: "grey above 0.18 moves to black", accent: "#767676", backdrop: "#767676", target: 3, toward: "black" },
    { name: "grey below 0.18 moves to white", accent: "#757575", backdrop: "#757575", target: 3, toward: "white" },
    { name: "black misses 6.3 on mid grey: the end", accent: "#767676", backdrop: "#767676", target: 6.3, expected: "rgb(0, 0, 0)" },
    { name: "white misses 6.3 on mid grey: the end", accent: "#757575", backdrop: "#757575", target: 6.3, expected: "rgb(255, 255, 255)" },
  ];
  for (const row of rows) {
    it(row.name, () => {
      const got = accentFor(row.accent, row.backdrop, row.target);
      if (row.expected) {
        assert.equal(got, row.expected);
        return;
      }
      assert.match(got, /^rgb\(\d+, \d+, \d+\)$/);
      const moved = channelsOf(got);
      const from = channelsOf(row.accent);
      const reached = contrast(moved, channelsOf(row.backdrop));
      assert.ok(reached >= row.target, `${got} reaches ${row.target} (${reached})`);
      // Twelve halvings stop close to the target, not at the end colour.
      assert.ok(reached < row.target + 0.2, `${got} stops near ${row.target} (${reached})`);
      for (let i = 0; i < 3; i++) {
        if (row.toward === "black") assert.ok(moved[i] <= from[i], `${got} is darker`);
        else assert.ok(moved[i] >= from[i], `${got} is lighter`);
      }
    });
  }
});

describe("selectedChip", () => {
  const worstOf = (chip) => Math.min(...[chip.top, chip.mid, chip.foot].map((stop) => contrast(channelsOf(stop), chip.ink === "#fff" ? [255, 255, 255] : [0, 0, 0])));
  const rows = [
    // name, accent, ink, exact ramp when known
    { name: "black", accent: "#000000", ink: "#fff", ramp: ["#242424", "#000000", "#000000"] },
    { name: "white", accent: "#FFFFFF", ink: "#000", ramp: ["#ffffff", "#ffffff", "#d1d1d1"] },
    { name: "Banana takes black ink", accent: "#FACC15", ink: "#000" },
    { name: "Mood Indigo takes white ink", accent: "#4338CA", ink: "#fff" },
    { name: "a light blue", accent: "#0A84FF" },
    { name: "the default blue takes white ink", accent: "#2B6BEB", ink: "#fff" },
    { name: "Teal", accent: "#14B8A6" },
    { name: "Gray", accent: "#9CA3AF" },
    { name: "mid grey", accent: "#777777" },
  ];
  for (const row of rows) {
    it(`${row.name}: the ink reads at 4.8 over the whole ramp`, () => {
      const chip = selectedChip(row.accent);
      if (row.ink) assert.equal(chip.ink, row.ink);
      if (row.ramp) assert.deepEqual([chip.top, chip.mid, chip.foot], row.ramp);
      assert.ok(worstOf(chip) >= 4.8, `${row.accent}: ${JSON.stringify(chip)} reads at ${worstOf(chip)}`);
      // The ramp is the (moved) base 14 % toward white, the base, the base 18 % toward black.
      const mid = channelsOf(chip.mid);
      assert.deepEqual(channelsOf(chip.top), over([255, 255, 255], 0.14, mid));
      assert.deepEqual(channelsOf(chip.foot), over([0, 0, 0], 0.18, mid));
    });
  }

  it("moves the base away from the ink only as far as it needs", () => {
    const chip = selectedChip("#0A84FF");
    assert.notEqual(chip.mid, "#0a84ff", "the blue alone is too light for white ink and too dark for black");
    const back = channelsOf(chip.mid).map((v, i) => (chip.ink === "#fff" ? v / 0.94 : 255 - (255 - v) / 0.94));
    const lessMoved = selectedChipInk(back, chip.ink);
    assert.ok(lessMoved < 4.8, "one step less would not read");
  });

  function selectedChipInk(base, ink) {
    const stops = [over([255, 255, 255], 0.14, base), base.map(Math.round), over([0, 0, 0], 0.18, base)];
    const inkRgb = ink === "#fff" ? [255, 255, 255] : [0, 0, 0];
    return Math.min(...stops.map((stop) => contrast(stop, inkRgb)));
  }
});

describe("applyTheme", () => {
  /** A stand-in document element recording what applyTheme sets. */
  function fakeRoot() {
    const props = new Map();
    const root = { style: { setProperty: (name, value) => props.set(name, value) }, dataset: {}, props };
    globalThis.document = { documentElement: root, getElementById: () => null };
    return root;
  }
  afterEach(() => {
    setSystemAccent(null);
    delete globalThis.document;
    delete globalThis.matchMedia;
  });

  const valid = (name, value) => {
    if (name === "--accent-rgb" || name === "--ink-rgb") return /^\d{1,3}, \d{1,3}, \d{1,3}$/.test(value);
    return value === "transparent" || /^#[0-9a-f]{3}([0-9a-f]{3})?$/i.test(value) ||
      /^rgb\(\d{1,3}, \d{1,3}, \d{1,3}\)$/.test(value) || /^rgba\(\d{1,3}, \d{1,3}, \d{1,3}, (0|1|0?\.\d+)\)$/.test(value);
  };

  it("holds 52 themes with unique ids, grouped in gallery order, superBlack among them", () => {
    assert.equal(THEMES.length, 52);
    assert.equal(new Set(THEMES.map((t) => t.id)).size, 52);
    const groups = THEMES.map((t) => t.group).filter((g, i, all) => all[i - 1] !== g);
    assert.deepEqual(groups, GROUPS, "each group once, in order");
    const black = themeOf("superBlack");
    assert.equal(black.id, DEFAULT_THEME);
    assert.equal(black.dark.bg, "#000000");
    for (const t of THEMES) {
      assert.ok(t.name && /^#[0-9A-F]{6}$/.test(t.accent), t.id);
      for (const c of [t.light.bg, t.light.card, t.dark.bg, t.dark.card]) assert.match(c, /^#[0-9A-F]{6}$/, t.id);
    }
  });

  it("paints every theme light and dark, tinted or not, readable and complete", () => {
    for (const theme of THEMES) {
      for (const appearance of ["light", "dark"]) {
        for (const tint of ["theme", "violet"]) {
          const where = `${theme.id} ${appearance} ${tint}`;
          const root = fakeRoot();
          applyTheme(theme.id, appearance, { effect: "plain", tint });
          assert.deepEqual([...root.props.keys()].sort(), [...THEME_VARIABLES].sort(), where);
          for (const [name, value] of root.props) assert.ok(valid(name, value), `${where}: ${name} ${value}`);
          assert.equal(root.dataset.appearance, appearance, where);
          const neutral = theme.id === "superBlack" && tint === "theme";
          assert.equal("neutral" in root.dataset, neutral, `${where}: data-neutral`);
          const bg = channelsOf(root.props.get("--bg"));
          for (const [name, target] of [["--accent-text", 4.5], ["--link", 4.5], ["--accent-ui", 3], ["--drawer-edge", 3]]) {
            const value = root.props.get(name);
            if (ENDS.includes(value)) continue;
            assert.ok(contrast(channelsOf(value), bg) >= target, `${where}: ${name} ${value} on ${root.props.get("--bg")}`);
          }
          assert.equal(root.props.get("--accent"), theme.accent, where);
          if (tint === "theme" && !(theme.id === "superBlack" && appearance === "dark")) {
            assert.equal(root.props.get("--bg"), theme[appearance].bg, where);
          }
        }
      }
    }
  });

  it("superBlack in dark without a tint is pure black with no wash; a tint lifts it", () => {
    const root = fakeRoot();
    applyTheme("superBlack", "dark", { effect: "plain", tint: "theme" });
    assert.equal(root.props.get("--bg"), "#000000");
    assert.equal(root.props.get("--wash"), "transparent");
    assert.equal(root.props.get("--card"), "rgba(28, 28, 30, 0.46)");
    assert.ok("neutral" in root.dataset);
    // Violet #A78BFA at 0.04 over black.
    applyTheme("superBlack", "dark", { effect: "plain", tint: "violet" });
    assert.equal(root.props.get("--bg"), "#07060a");
    assert.equal(root.props.get("--wash"), "rgba(167, 139, 250, 0.18)");
    assert.ok(!("neutral" in root.dataset));
  });

  it("washes by appearance, tint and effect", () => {
    const rows = [
      // theme, appearance, effect, tint, wash
      ["paper", "dark", "plain", "theme", "rgba(242, 106, 13, 0.12)"],
      ["paper", "dark", "plain", "emerald", "rgba(52, 211, 153, 0.18)"],
      ["paper", "light", "plain", "theme", "rgba(242, 106, 13, 0.08)"],
      ["paper", "light", "plain", "emerald", "rgba(5, 150, 105, 0.12)"],
      ["paper", "dark", "aurora", "theme", "rgba(242, 106, 13, 0.05)"],
      ["paper", "dark", "aurora", "emerald", "rgba(52, 211, 153, 0.08)"],
      ["paper", "light", "aurora", "theme", "rgba(242, 106, 13, 0.04)"],
      ["paper", "light", "aurora", "emerald", "rgba(5, 150, 105, 0.08)"],
      ["superBlack", "dark", "aurora", "theme", "transparent"],
    ];
    for (const [theme, appearance, effect, tint, wash] of rows) {
      const root = fakeRoot();
      applyTheme(theme, appearance, { effect, tint });
      assert.equal(root.props.get("--wash"), wash, `${theme} ${appearance} ${effect} ${tint}`);
    }
  });

  it("an unknown theme paints superBlack; an unknown tint is no tint", () => {
    const painted = (id, tint = "theme") => {
      const root = fakeRoot();
      applyTheme(id, "dark", { effect: "plain", tint });
      return Object.fromEntries(root.props);
    };
    assert.deepEqual(painted("noSuchTheme"), painted("superBlack"));
    assert.deepEqual(painted(undefined), painted("superBlack"));
    assert.deepEqual(painted("paper", "plaid"), painted("paper", "theme"));
  });

  it("uses a system accent of # and six hex digits, and ignores any other", () => {
    const accentOf = (system) => {
      setSystemAccent(system);
      const root = fakeRoot();
      applyTheme("paper", "light", { effect: "plain", tint: "theme" });
      return root.props.get("--accent");
    };
    assert.equal(accentOf("#ff8000"), "#ff8000");
    for (const bad of ["ff8000", "#ff80001", "#ff800", "#gg8000", 0xff8000, null]) assert.equal(accentOf(bad), "#F26A0D", String(bad));
  });

  it("isDark follows the desktop only under system", () => {
    globalThis.matchMedia = (q) => ({ matches: q === "(prefers-color-scheme: dark)" });
    assert.deepEqual(["dark", "light", "system"].map(isDark), [true, false, true]);
    globalThis.matchMedia = () => ({ matches: false });
    assert.deepEqual(["dark", "light", "system"].map(isDark), [true, false, false]);
    assert.equal(TINTS[0].id, "theme");
  });
});

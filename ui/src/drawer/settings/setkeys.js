// The settings keys: one table of every key's kind and the value a reader takes while it is unset,
// so the drawer, the sheet and its pages agree on every default.
import { rpc } from "../../bridge.js";
import { send } from "../events.js";

/**
 * How a value is read: "onlyTrue" (unset gives `unset`, any other value counts only when exactly
 * true), "unlessFalse" (only false turns it off), "value" (unset, or a value not of the key's kind
 * or not among its `values`, gives `unset`).
 * @typedef {{type: "boolean" | "text" | "number" | "object" | "list", unset: unknown,
 *   rule: "onlyTrue" | "unlessFalse" | "value", values?: string[]}} KeyRule
 */

const onlyTrue = (unset) => ({ type: "boolean", unset, rule: "onlyTrue" });
const unlessFalse = () => ({ type: "boolean", unset: true, rule: "unlessFalse" });
const text = (unset, values) => ({ type: "text", unset, rule: "value", ...(values ? { values } : {}) });
const value = (type, unset) => ({ type, unset, rule: "value" });

const QA_KEYS = [
  "qaSmart", "qaFixSpelling", "qaQRCode", "qaRegexTester", "qaCSVViewer", "qaChart", "qaTransform", "qaEdit",
  "qaTypeOut", "qaOpenLink", "qaRevealFinder", "qaSaveImage", "qaExtractText", "qaDecodeQR", "qaMarkdown", "qaRedact",
];

// The hover look keys: the host answers the default of the look in use, so unset stays null here.
const HOVER_LOOK = ["hoverEffectStyle", "hoverEffectIntensity", "hoverEffectTone", "hoverEffectSpeed"];

/** @type {Readonly<Record<string, KeyRule>>} */
export const KEYS = Object.freeze({
  appLanguage: text(""),
  soundEffectsEnabled: onlyTrue(true),
  pasteToFrontApp: onlyTrue(true),
  mergeSeparator: text("newline", ["newline", "comma", "space", "tab", "custom"]),
  mergeCustomSeparator: text(" • "),
  autoExpandEnabled: onlyTrue(false),
  quickPalette: onlyTrue(false),
  routineSnippetNudge: onlyTrue(true),
  routineRuleNudge: onlyTrue(true),
  routineOtpBurn: onlyTrue(false),
  pickerRestoreLastFilters: onlyTrue(false),
  searchAutoSuggest: onlyTrue(true),
  headerTipsEnabled: onlyTrue(true),
  pinToTop: onlyTrue(false),
  searchBody: onlyTrue(true),
  capturePaused: onlyTrue(false),
  pausedUntil: text(null),
  pausedUntilMs: value("number", null),
  maskSensitive: onlyTrue(false),
  cleanTrackingURLs: onlyTrue(false),
  hideWhileScreenSharing: onlyTrue(false),
  vaultDetection: onlyTrue(false),
  screenshotCaptureEnabled: onlyTrue(false),
  limits: value("object", { retentionDays: 0, maxItems: 0, storageCapMB: 0 }),
  // The host answers its own default for these two while they are unset.
  captureRulesEnabled: onlyTrue(true),
  checkUpdates: onlyTrue(true),
  appearance: text("system", ["system", "light", "dark"]),
  appTheme: text("superBlack"),
  drawerBackgroundEffect: text("plain"),
  drawerBackgroundTint: text("theme"),
  useSystemAccent: onlyTrue(false),
  systemLook: onlyTrue(false),
  glassMode: onlyTrue(false),
  imageFit: text("fit", ["fit", "fill"]),
  layoutMode: text("cards", ["cards", "rows"]),
  drawerColumns: text("auto", ["auto", "1", "2", "3", "4", "5", "6"]),
  density: text("relaxed", ["relaxed", "comfortable", "compact"]),
  cardCorners: text("14", ["0", "6", "10", "14", "18"]),
  numberBadges: onlyTrue(false),
  alwaysShowCardActions: onlyTrue(false),
  textSize: text("regular", ["compact", "regular", "large", "xlarge"]),
  showToolbar: unlessFalse(),
  ...Object.fromEntries(HOVER_LOOK.map((key) => [key, text(null)])),
  hoverAreaSurface: unlessFalse(),
  hoverAreaControl: unlessFalse(),
  hoverAreaMenu: unlessFalse(),
  ...Object.fromEntries(QA_KEYS.map((key) => [key, unlessFalse()])),
  qaOrder: value("list", []),
  slotKeys: text("ctrlAlt", ["ctrlAlt", "ctrlShift", "off"]),
  pasteStackOrder: text("lifo", ["lifo", "fifo"]),
  drawerHeightFraction: value("number", 0.62),
  searchSort: text("newest", ["newest", "oldest", "mostCopied", "recentlyUsed"]),
  chipOrder: value("list", []),
  hiddenTabs: value("list", []),
  collectionIcons: value("object", {}),
  labelHotkeys: value("object", {}),
  onboardingShown: onlyTrue(false),
});

const KINDS = {
  boolean: (v) => typeof v === "boolean",
  text: (v) => typeof v === "string",
  number: (v) => typeof v === "number" && Number.isFinite(v),
  object: (v) => v !== null && typeof v === "object" && !Array.isArray(v),
  list: Array.isArray,
};

/**
 * The value a reader takes for a key. Keys outside the table (one per vault detector) read as
 * stored, null while unset.
 * @param {Record<string, unknown> | null | undefined} settings the host's `settings` answer
 * @param {string} key
 * @returns {any}
 */
export function readSetting(settings, key) {
  const stored = settings !== null && typeof settings === "object" ? settings[key] : undefined;
  const rule = Object.hasOwn(KEYS, key) ? KEYS[key] : null;
  if (rule === null) return stored ?? null;
  if (stored === null || stored === undefined) return rule.unset;
  if (rule.rule === "onlyTrue") return stored === true;
  if (rule.rule === "unlessFalse") return stored !== false;
  if (!KINDS[rule.type](stored)) return rule.unset;
  if (rule.values && !rule.values.includes(stored)) return rule.unset;
  return stored;
}

/**
 * Writes one key to the host.
 * @param {string} key
 * @param {unknown} next
 * @returns {Promise<unknown>}
 */
export function writeSetting(key, next) {
  return rpc("setSetting", { key, value: next });
}

/**
 * A switch's change: writes the key, then tells the drawer (`setting-changed`).
 * @param {string} key
 * @param {unknown} next
 * @returns {Promise<void>}
 */
export async function switchSetting(key, next) {
  await writeSetting(key, next);
  send("setting-changed", { key, value: next });
}

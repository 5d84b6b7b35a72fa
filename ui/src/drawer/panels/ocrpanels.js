// The picture-text panels: Copy Text (the recognised text, to select from or copy whole) and Smart
// actions (phones, mail, links, dates and addresses found in a picture). Recognised text is always
// put in as text.
import { copyText, openUrl, rpc, scanPicture, warnFailure } from "../../bridge.js";
import { el } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { en, language } from "../../kit/l10n.js";
import { closePanel, frame, own, panelOpen } from "./panel.js";

const warn = (what) => warnFailure("drawer", what);

/** The problem text of a failed scan (Copy Text and Smart actions). */
export const SCAN_PROBLEMS = {
  unreadable: en("Couldn't read that image"),
  missing: en("This needs Tesseract, the open source text recognizer. Install the tesseract-ocr package, then try again."),
  preview: en("Text recognition works in the app, not in this preview."),
  failed: en("Couldn't read the text in that picture"),
};

const GLYPHS = { phone: "phone", email: "envelope", link: "link", date: "calendar", address: "mappin" };
const BUTTONS = { phone: en("Call"), email: en("Email"), link: en("Open"), address: en("Map") };

/**
 * The scan's lines joined by line ends, or its failure.
 * @param {{lines?: {text: string}[], failure?: string}} scan
 * @returns {{text: string} | {problem: string}}
 */
export function scanText(scan) {
  if (!scan || typeof scan !== "object") return { problem: SCAN_PROBLEMS.failed };
  if (scan.failure) return { problem: SCAN_PROBLEMS[scan.failure] ?? SCAN_PROBLEMS.failed };
  const lines = Array.isArray(scan.lines) ? scan.lines : [];
  return { text: lines.map((line) => String(line?.text ?? "")).join("\n") };
}

/**
 * What a smart item shows: a date with `iso` in the page's language (medium date, short time when
 * timed), else its value.
 * @param {{kind: string, value: string, iso?: string, timed?: boolean}} item
 * @param {string} [locale]
 */
export function shownValue(item, locale = language()) {
  if (item.kind !== "date" || typeof item.iso !== "string") return item.value;
  const [day, time = "00:00"] = item.iso.split("T");
  const [y, m, d] = day.split("-").map(Number);
  const [hh, mm] = time.split(":").map(Number);
  const when = new Date(y, m - 1, d, hh || 0, mm || 0);
  if (Number.isNaN(when.getTime())) return item.value;
  const options = item.timed ? { dateStyle: "medium", timeStyle: "short" } : { dateStyle: "medium" };
  try {
    return new Intl.DateTimeFormat(locale, options).format(when);
  } catch {
    return new Intl.DateTimeFormat(undefined, options).format(when);
  }
}

function statusPanel(title, className) {
  const { box, body } = frame(title);
  box.classList.add(className);
  const status = el("div", "ocr-status", en("Reading the picture"));
  body.append(status);
  own(() => {});
  return { box, body, status, open: () => panelOpen() && box.isConnected };
}

/**
 * Copy Text: the picture's text in a read-only area, "Copy All" copies it.
 * @param {{id: string}} row
 * @param {{note: (message: string) => void}} hooks
 */
export async function copyTextPanel(row, hooks) {
  const panel = statusPanel(en("Text in picture"), "ocr-panel");
  const scan = await scanPicture(row.id);
  if (!panel.open()) return;
  const found = scanText(scan);
  const text = "text" in found ? found.text.trim() : "";
  if ("problem" in found || text === "") {
    panel.status.textContent = "problem" in found ? found.problem : en("No text found in this picture");
    return;
  }
  panel.status.remove();
  const area = el("textarea", "panel-editor ocr-text");
  area.readOnly = true;
  area.spellcheck = false;
  area.value = text;
  area.setAttribute("aria-label", en("Text in picture"));
  const copyAll = el("button", "sheet-button primary", en("Copy All"));
  copyAll.type = "button";
  copyAll.addEventListener("click", async () => {
    try {
      await copyText(text);
    } catch (error) {
      warn("copy")(error);
      return;
    }
    closePanel();
    hooks.note(en("Text copied"));
  });
  const foot = el("div", "panel-foot");
  foot.append(el("span", "panel-hint", en("Select any part · Ctrl C · Esc closes")), copyAll);
  panel.body.append(area, foot);
  own((event) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      copyAll.click();
    }
  });
  area.focus();
}

async function smartItems(id) {
  const known = await rpc("smartActions", { id }).catch(() => null);
  if (Array.isArray(known)) return known;
  const scan = await scanPicture(id);
  if (!panelOpen()) return { closed: true };
  const found = scanText(scan);
  if ("problem" in found) return found;
  const items = await rpc("smartActions", { text: found.text }).catch(() => []);
  return Array.isArray(items) ? items : [];
}

/**
 * Smart actions: one row per finding with Copy and, where it has a target, its action.
 * @param {{id: string}} row
 * @param {{note: (message: string) => void}} hooks
 */
export async function smartActionsPanel(row, hooks) {
  const panel = statusPanel(en("Actions in this image"), "smart-panel");
  const items = await smartItems(row.id);
  if (!panel.open() || items?.closed) return;
  if (items && "problem" in items) {
    panel.status.textContent = items.problem;
    return;
  }
  panel.status.remove();
  if (items.length === 0) {
    panel.box.querySelector(".panel-head").textContent = en("No actions found in this image");
    return;
  }
  let first = null;
  for (const item of items) {
    const shown = shownValue(item);
    const line = el("div", "smart-row");
    line.append(iconElement(GLYPHS[item.kind] ?? "link"), el("span", "smart-value", shown));
    const copy = el("button", "sheet-button small", en("Copy"));
    copy.type = "button";
    copy.addEventListener("click", async () => {
      try {
        await copyText(shown);
        hooks.note(en("Copied"));
      } catch (error) {
        warn("copy")(error);
      }
    });
    line.append(copy);
    first ??= copy;
    if (BUTTONS[item.kind] && typeof item.target === "string") {
      const act = el("button", "sheet-button primary", BUTTONS[item.kind]);
      act.type = "button";
      act.addEventListener("click", async () => {
        closePanel();
        try {
          await openUrl(item.target);
        } catch {
          hooks.note(en("Couldn't open that"));
        }
      });
      line.append(act);
    }
    panel.body.append(line);
  }
  first?.focus();
}

// The code tools: Scan QR / barcode (every code read from a picture clip), QR Code (a text clip drawn
// as a QR code) and Redact (a copy of a picture with its sensitive words covered, on the clipboard).
// Decoded and clip texts are always put in as text.
import { copyText, openUrl, qrCode, redactPicture, rpc, scanCodes, scanPicture, warnFailure } from "../../bridge.js";
import { el } from "../../kit/dom.js";
import { closePanel, frame, own } from "./panel.js";
import { SCAN_PROBLEMS } from "./ocrpanels.js";
import { en, fill } from "../../kit/l10n.js";

const warn = (what) => warnFailure("drawer", what);
const SVG = "http://www.w3.org/2000/svg";
const COPIED_CLOSE_MS = 800;

/**
 * The first text as a link to open, its scheme lower-cased (the shell opens only lower-case ones);
 * null when it is not one web link.
 * @param {string} text
 * @returns {string | null}
 */
export function webLink(text) {
  const trimmed = text.trim();
  const match = /^(https?):\/\/\S+$/i.exec(trimmed);
  if (!match) return null;
  return match[1].toLowerCase() + trimmed.slice(match[1].length);
}

/**
 * Scan QR / barcode: the codes' texts, one a line, to copy; a link first can be opened.
 * @param {{id: string}} row
 * @param {{note: (message: string) => void}} hooks
 */
export async function scanCodesPanel(row, hooks) {
  closePanel();
  const codes = await scanCodes(row.id);
  if (codes === "preview") return hooks.note(en("Scanning works in the app, not in this preview."));
  if (!Array.isArray(codes)) return hooks.note(en("Couldn't read that image"));
  if (codes.length === 0) return hooks.note(en("No QR or barcode found in this image"));
  const texts = codes.map(String);
  const title = texts.length === 1 ? en("Decoded") : fill(en("Decoded (%@ codes)"), [texts.length]);
  const { box, body } = frame(title);
  box.classList.add("codes-panel");
  const area = el("textarea", "ocr-text codes-text");
  area.readOnly = true;
  area.spellcheck = false;
  area.setAttribute("translate", "no");
  area.setAttribute("aria-label", en("Decoded"));
  area.rows = Math.min(4, texts.length + 1);
  area.value = texts.join("\n");
  const foot = el("div", "panel-foot");
  foot.append(el("span", "panel-hint", en("Ctrl Return copies · Esc closes")));
  const link = webLink(texts[0]);
  if (link) {
    const open = el("button", "sheet-button", en("Open Link"));
    open.type = "button";
    open.addEventListener("click", () => {
      closePanel();
      openUrl(link).catch(warn("open_url"));
    });
    foot.append(open);
  }
  const copy = el("button", "sheet-button primary", en("Copy"));
  copy.type = "button";
  copy.addEventListener("click", async () => {
    try {
      await copyText(area.value);
    } catch (error) {
      warn("copy")(error);
      return;
    }
    copy.textContent = en("Copied ✓");
    setTimeout(() => {
      if (box.isConnected) closePanel();
    }, COPIED_CLOSE_MS);
  });
  foot.append(copy);
  body.append(area, foot);
  own((event) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      copy.click();
    }
  });
  copy.focus();
}

/**
 * QR Code: the clip's text drawn as a QR code on a white card.
 * @param {{id: string}} row
 * @param {{note: (message: string) => void}} hooks
 */
export async function qrCodePanel(row, hooks) {
  closePanel();
  const text = await rpc("content", { id: row.id }).catch(() => null);
  if (typeof text !== "string") return hooks.note(en("Couldn't read that clip"));
  const drawing = await qrCode(text);
  if (drawing === "preview") return hooks.note(en("QR codes show in the app, not in this preview."));
  if (!drawing || typeof drawing.path !== "string") {
    return hooks.note(en("Too long for a QR code. QR fits a short link or note"));
  }
  const { box, body } = frame(en("QR Code"));
  box.classList.add("qr-panel");
  const card = el("div", "qr-card");
  const side = Number(drawing.size) + 2;
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", `-1 -1 ${side} ${side}`);
  svg.setAttribute("shape-rendering", "crispEdges");
  svg.setAttribute("role", "img");
  svg.setAttribute("aria-label", en("QR Code"));
  const path = document.createElementNS(SVG, "path");
  path.setAttribute("d", drawing.path);
  path.setAttribute("fill", "#000");
  svg.append(path);
  card.append(svg);
  body.append(card, el("div", "qr-caption", en("Scan with your phone")));
  own(() => {});
}

/**
 * Redact: reads the picture's words, asks the host which to cover, puts the covered copy on the
 * clipboard. The notes never call the picture clean.
 * @param {{id: string}} row
 * @param {{note: (message: string) => void}} hooks
 */
export async function redactFlow(row, hooks) {
  closePanel();
  hooks.note(en("Redacting"));
  const scan = await scanPicture(row.id);
  if (!scan || typeof scan !== "object" || scan.failure || !Array.isArray(scan.lines)) {
    const failure = scan?.failure;
    const problem = failure === "failed" || !SCAN_PROBLEMS[failure]
      ? en("Couldn't scan that image. Check it yourself before sharing")
      : SCAN_PROBLEMS[failure];
    return hooks.note(problem);
  }
  let boxes;
  try {
    boxes = await rpc("redactionAreas", { lines: scan.lines, faces: Array.isArray(scan.faces) ? scan.faces : [] });
  } catch (error) {
    warn("redactionAreas")(error);
    return;
  }
  if (!Array.isArray(boxes)) return;
  if (boxes.length === 0) return hooks.note(en("Nothing sensitive found to redact"));
  const areas = boxes.map(({ x, y, w, h }) => ({ x, y, w, h }));
  const done = await redactPicture(row.id, areas);
  hooks.note(done === true
    ? en("Redacted what could be read. Check the image before you share it")
    : en("Couldn't put it on the clipboard. Try again"));
}

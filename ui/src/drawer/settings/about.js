// The Quick actions and About pages of the settings sheet.
import { appInfo, copyText, openUrl, rpc, spellingAvailable, warnFailure } from "../../bridge.js";
import { el, personal } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { en, fill, formatDate } from "../../kit/l10n.js";
import { readSetting, switchSetting } from "./setkeys.js";
import { groupTitle, note, sheetButton, switchRow, words } from "./setrows.js";
import { checksUpdates, updateLine } from "./updates.js";
import { registerPage } from "./pages.js";
import { send } from "../events.js";

const SITE = "https://quillmoor.app";
const FEEDBACK = "feedback@quillmoor.app";

/**
 * The action bar's switches: key, label, detail, glyph, and why it cannot work here (by a test of
 * what the page learnt), in page order; the first nine are text actions.
 * @type {[string, string, string, string, ((here: {wayland: boolean, spelling: boolean}) => string | null)?][]}
 */
export const QUICK_ACTIONS = [
  ["qaSmart", en("Smart actions"), en("Auto-detect colours, maths, phone & email and offer a one-tap action."), "wand-stars"],
  ["qaFixSpelling", en("Fix spelling"), en("Correct a text clip with the on-device system dictionary, then Copy or Paste it."), "abc-dotted",
    (here) => (here.spelling ? null : en("No spell checker for your language on this computer."))],
  ["qaQRCode", en("QR Code"), en("Show a scannable QR code of the clip's text."), "qrcode-make"],
  ["qaRegexTester", en("Regex tester"), en("Try a regular expression against the clip. Matches highlight live."), "asterisk-circle"],
  ["qaCSVViewer", en("View as table"), en("Render a CSV/TSV clip as a real table (shown when the clip looks tabular)."), "tablecells"],
  ["qaChart", en("Make a chart"), en("Draw the numbers in a clip as a chart in a new note (shown when the clip holds numbers)."), "chart"],
  ["qaTransform", en("Transform"), en("Case, trim, base64, URL-encode, JSON, hashes, sort/dedupe lines."), "arrow-circlepath"],
  ["qaEdit", en("Edit before paste"), en("Tweak a clip's text in place, then copy the edited version."), "pencil"],
  ["qaTypeOut", en("Type instead of paste"), en("Type the clip into the target app keystroke-by-keystroke, for fields that block Ctrl V (bank sites, VMs, remote desktops). Esc stops it."), "keyboard",
    (here) => (here.wayland ? en("Wayland desktops take no typing from apps.") : null)],
  ["qaOpenLink", en("Open Link"), en("URL clips: open the link in your default browser."), "link"],
  ["qaRevealFinder", en("Show in folder"), en("File clips: jump to the file in its folder."), "folder"],
  ["qaSaveImage", en("Save to Pictures"), en("Image clips: save the picture in your Pictures folder."), "square-arrow-down"],
  ["qaExtractText", en("Copy Text"), en("Image clips: pull out the text with on-device recognition, then select and copy just the part you want."), "text-viewfinder"],
  ["qaDecodeQR", en("Scan QR / barcode"), en("Image clips: decode a QR code or barcode in the image and copy its value (open it if it's a link)."), "qrcode"],
  ["qaMarkdown", en("Markdown preview"), en("Text clips: render a markdown clip as formatted text, with headings, lists, code and emphasis. Shown only on clips that read as markdown."), "doc-richtext"],
  ["qaRedact", en("Redact"), en("Image clips: cover passwords, API keys, card numbers, emails and phone numbers with solid boxes, then copy the redacted image. Boxes, not blur, because blur can be reversed. On-device."), "eye-slash"],
];
const TEXT_ACTIONS = 9;

const redraw = (rerender) => () => Promise.resolve().then(rerender).catch(warnFailure("settings", "redraw"));

// A switch that writes its key, tells the drawer and redraws; a refused write leaves the row.
function settingSwitch(settings, key, label, detail, glyph, rerender, why = null) {
  const row = switchRow({
    label,
    detail,
    on: why === null && readSetting(settings, key) === true,
    disabled: why !== null,
    glyph,
    onChange: (next) => switchSetting(key, next).then(rerender, warnFailure("settings", "setSetting")),
  });
  if (why !== null) row.querySelector(".set-words")?.append(el("div", "set-detail warn", why));
  return row;
}

/**
 * The Quick actions page: a switch per action of the clip action bar.
 * @param {() => Promise<void> | void} rerender redraws the whole sheet
 * @returns {Promise<HTMLElement[]>}
 */
export async function actionsPage(rerender) {
  const [settings, info, spelling] = await Promise.all([
    rpc("settings"), appInfo().catch(() => null), spellingAvailable(),
  ]);
  const here = { wayland: info?.session === "wayland", spelling: spelling === true };
  const again = redraw(rerender);
  const rows = QUICK_ACTIONS.map(([key, label, detail, glyph, unavailable]) =>
    settingSwitch(settings, key, label, detail, glyph, again, unavailable?.(here) ?? null));
  return [
    groupTitle(en("Button order")),
    note(en("To reorder the action buttons, press Ctrl K on a clip in the picker and simply drag the buttons around. The order sticks everywhere. Buttons that are off, or don't apply to a clip, skip their turn."), { explanation: true }),
    settingSwitch(settings, "alwaysShowCardActions", en("Always show quick actions"),
      en("Keep each clip's quick-action icons visible in the footer, not just on hover."), "eye", again),
    groupTitle(en("Text clips")),
    ...rows.slice(0, TEXT_ACTIONS),
    groupTitle(en("Links, files & images")),
    ...rows.slice(TEXT_ACTIONS),
  ];
}

/**
 * The system name in the bug report.
 * @param {{os?: string} | null} info
 */
export function systemName(info) {
  const os = typeof info?.os === "string" ? info.os : "";
  if (os.toLowerCase() === "windows") return "Windows";
  if (os.toLowerCase() === "linux") return "Linux";
  return os || "system";
}

/**
 * The feedback mail link.
 * @param {"feature" | "bug"} kind
 * @param {{version?: string, os?: string} | null} info
 */
export function feedbackLink(kind, info) {
  const version = typeof info?.version === "string" && info.version !== "" ? info.version : null;
  const product = version ? `Quillmoor v${version}` : "Quillmoor preview";
  const subject = kind === "bug" ? "Quillmoor: Bug Report" : "Quillmoor: Feature Request";
  const body = kind === "bug"
    ? `What happened, and what did you expect?\n\n\n${product} on ${systemName(info)}\n`
    : "What would you like Quillmoor to do?\n";
  return `mailto:${FEEDBACK}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

function aboutTile(label, detail, glyph, act, ownDetail = false) {
  const tile = el("button", "about-tile");
  tile.type = "button";
  const badge = el("span", "set-badge");
  const svg = iconElement(glyph);
  if (svg) badge.append(svg);
  const text = el("span", "about-tile-words");
  text.append(el("span", "about-tile-label", label), (ownDetail ? personal : el)("span", "about-tile-detail", detail));
  tile.append(badge, text);
  tile.addEventListener("click", () => void Promise.resolve().then(act).catch(warnFailure("settings", "about")));
  return tile;
}

function tiles(...list) {
  const box = el("div", "set-panel about-tiles");
  box.append(...list);
  return box;
}

function valueRow(label, value, own = false) {
  const row = el("div", "set-row");
  row.append(words(label, ""), (own ? personal : el)("span", "set-value", value));
  row.dataset.glyph = "info";
  return row;
}

function updateRows(settings, status, rerender) {
  // Without a source a switch and a check could only ever fail.
  if (!checksUpdates(status)) {
    const row = el("div", "set-row about-update");
    row.dataset.glyph = "arrow-circlepath";
    row.append(words(updateLine(status), ""));
    return [groupTitle(en("Updates")), row];
  }
  const checked = status.checkedAt ? new Date(status.checkedAt) : null;
  const when = checked && !Number.isNaN(checked.getTime())
    ? fill(en("Last checked %@"), [formatDate(checked, { dateStyle: "medium", timeStyle: "short" })])
    : null;
  const row = el("div", "set-row about-update");
  row.dataset.glyph = "arrow-circlepath";
  row.append(words(updateLine(status), "", [when]));
  const check = sheetButton(en("Check now"), async () => {
    check.disabled = true;
    try {
      await rpc("checkForUpdates");
    } catch {
      // Ignored: the redraw shows what the host knows.
    }
    await rerender();
  });
  row.append(check);
  const latest = status.latest;
  if (latest && typeof latest.url === "string") {
    row.append(sheetButton(en("Download"), () => void openUrl(latest.url).catch(warnFailure("settings", "open_url")), { kind: "primary" }));
  }
  return [
    groupTitle(en("Updates")),
    settingSwitch(settings, "checkUpdates", en("Check for updates"),
      en("Once a day the newest version number is read from the Quillmoor website. No clips or settings are sent."), "arrow-circlepath", rerender),
    row,
  ];
}

/**
 * The About page: version, updates (while the host knows them), feedback and links.
 * @param {() => Promise<void> | void} rerender redraws the whole sheet
 * @returns {Promise<HTMLElement[]>}
 */
export async function aboutPage(rerender) {
  const [settings, info, status] = await Promise.all([
    rpc("settings"), appInfo().catch(() => null), rpc("updateStatus").catch(() => null),
  ]);
  const version = typeof info?.version === "string" && info.version !== "" ? info.version : null;
  const system = systemName(info);
  const open = (url) => openUrl(url);
  const hasUpdates = typeof status?.current === "string" && status.current !== "";
  return [
    groupTitle(en("Quillmoor")),
    version ? valueRow(en("Version"), `v${version}`, true) : valueRow(en("Version"), en("Preview")),
    ...(hasUpdates ? updateRows(settings, status, redraw(rerender)) : []),
    groupTitle(en("Feedback")),
    tiles(
      aboutTile(en("Suggest a feature"), en("Opens a new email in your mail app"), "lightbulb", () => open(feedbackLink("feature", info))),
      aboutTile(en("Report a bug"), fill(en("Opens an email with your app and %@ versions filled in"), [system]), "bolt",
        () => open(feedbackLink("bug", info))),
    ),
    groupTitle(en("Support Quillmoor")),
    note(en("Not a subscription and not required. If Quillmoor saves you time, a coffee or a word to a friend helps keep it going.")),
    tiles(
      aboutTile(en("Buy me a coffee"), en("A one-off tip on the Quillmoor website"), "heart", () => open(`${SITE}/tip`)),
      aboutTile(en("Tell a friend"), en("Copies the download link"), "link", async () => {
        await copyText(`${SITE}/download`);
        send("note", { message: en("Link copied") });
      }),
    ),
    groupTitle(en("Links")),
    tiles(
      aboutTile(en("Website"), new URL(SITE).host, "link", () => open(SITE), true),
      aboutTile(en("Privacy policy"), en("What Quillmoor keeps, and where"), "lock-fill", () => open(`${SITE}/privacy`)),
      aboutTile(en("Terms"), en("The terms of use"), "doc", () => open(`${SITE}/terms`)),
    ),
  ];
}

registerPage("actions", actionsPage);
registerPage("about", { draw: aboutPage, formats: true });

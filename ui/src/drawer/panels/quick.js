// The panels' quick actions. Each is offered from the clip's one-line preview and the switches
// alone, so the action bar and the cards' footers list them at once; its panel module loads on
// first use.
import { colourOf } from "../grid/color.js";
import { looksLikeMarkdown, mightChart, mightTable } from "../picking/shapes.js";
import { registerQuickAction } from "../quickactions.js";
import { en } from "../../kit/l10n.js";

const files = () => import("./filepanels.js");
const clipActions = () => import("./clipactions.js");
const clipPanels = () => import("./clippanels.js");
const spelling = () => import("./spellpanel.js");
const codes = () => import("./codepanels.js");
const dev = () => import("./devpanels.js");
const ocr = () => import("./ocrpanels.js");

const isProse = (row) => ["text", "long", "json", "snippet"].includes(row.type);
// Snippets are prose too, but not chart sources.
const isChartable = (row) => ["text", "long", "json"].includes(row.type);
const isTextual = (row) => row.type !== "image" && row.type !== "file";
// A clip that is one colour offers its notations; else a prose clip offers what the host found.
const SMART = {
  timestamp: { title: en("Convert timestamp"), glyph: "clock" },
  calculate: { title: en("Calculate"), glyph: "function" },
  clean: { title: en("Copy cleaned"), glyph: "wand" },
};
const COLOUR_SMART = { title: en("Copy Color As"), glyph: "eyedropper" };
const smartOf = (row) => (colourOf(row.type, row.preview) ? COLOUR_SMART : isProse(row) ? SMART[row.smart?.kind] : undefined);

registerQuickAction({
  token: "openFile", glyph: "arrow-up-forward", footer: true,
  title: () => en("Open File"),
  offered: (row) => row.type === "file",
  run: (row, hooks) => files().then((panels) => panels.openFileFlow(row, hooks, false)),
});
registerQuickAction({
  token: "revealInFinder", glyph: "folder", footer: true,
  title: () => en("Show in folder"),
  offered: (row, told) => row.type === "file" && told.on("qaRevealFinder"),
  run: (row, hooks) => files().then((panels) => panels.openFileFlow(row, hooks, true)),
});
registerQuickAction({
  token: "smart", glyph: (row) => smartOf(row).glyph, footer: true,
  title: (row) => smartOf(row).title,
  offered: (row, told) => told.on("qaSmart") && smartOf(row) !== undefined,
  run: async (row, hooks) => {
    const panels = await clipActions();
    return smartOf(row) === COLOUR_SMART ? panels.openCopyColour(row, hooks) : panels.smartResult(row, hooks);
  },
});
registerQuickAction({
  token: "fixSpelling", glyph: "abc-dotted", footer: true,
  title: () => en("Fix spelling"),
  offered: (row, told) => isProse(row) && told.on("qaFixSpelling") && told.spelling,
  run: (row, hooks) => spelling().then((panels) => panels.fixSpellingFlow(row, hooks)),
});
registerQuickAction({
  token: "qrCode", glyph: "qrcode-make", footer: true,
  title: () => en("QR Code"),
  offered: (row, told) => isProse(row) && told.on("qaQRCode"),
  run: (row, hooks) => codes().then((panels) => panels.qrCodePanel(row, hooks)),
});
registerQuickAction({
  token: "transform", glyph: "wand-stars", footer: false,
  title: () => en("Transform"),
  offered: (row, told) => isTextual(row) && told.on("qaTransform"),
  run: (row, hooks) => clipActions().then((panels) => panels.openTransform(row, hooks)),
});
registerQuickAction({
  token: "editClip", glyph: "pencil", footer: false,
  title: () => en("Edit before paste"),
  offered: (row, told) => isTextual(row) && told.on("qaEdit"),
  run: (row) => clipPanels().then((panels) => panels.openEditor(row)),
});
registerQuickAction({
  token: "markdownPreview", glyph: "doc-richtext", footer: false,
  title: () => en("Markdown preview"),
  offered: (row, told) => isProse(row) && told.on("qaMarkdown") && looksLikeMarkdown(String(row.preview ?? "")),
  run: (row, hooks) => dev().then((panels) => panels.openMarkdownPreview(row, hooks)),
});
registerQuickAction({
  token: "regexTest", glyph: "asterisk-circle", footer: false,
  title: () => en("Regex tester"),
  offered: (row, told) => isProse(row) && told.on("qaRegexTester"),
  run: (row, hooks) => dev().then((panels) => panels.openRegexTester(row, hooks)),
});
registerQuickAction({
  token: "csvTable", glyph: "tablecells", footer: false,
  title: () => en("View as table"),
  offered: (row, told) => isProse(row) && told.on("qaCSVViewer") && mightTable(String(row.preview ?? "")),
  run: (row, hooks) => dev().then((panels) => panels.openCsvTable(row, hooks)),
});
registerQuickAction({
  token: "chart", glyph: "chart", footer: false,
  title: () => en("Make a chart"),
  offered: (row, told) => isChartable(row) && told.on("qaChart") && mightChart(String(row.preview ?? "")),
  run: (row, hooks) => clipActions().then((panels) => panels.makeChart(row, hooks)),
});
registerQuickAction({
  token: "typeOut", glyph: "keyboard", footer: false,
  title: () => en("Type instead of paste"),
  offered: (row, told) => isProse(row) && told.on("qaTypeOut") && told.typing,
  run: (row, hooks) => clipActions().then((panels) => panels.typeClip(row, hooks)),
});
registerQuickAction({
  token: "extractText", glyph: "text-viewfinder", footer: true,
  title: () => en("Copy Text"),
  offered: (row, told) => row.type === "image" && told.on("qaExtractText"),
  run: (row, hooks) => ocr().then((panels) => panels.copyTextPanel(row, hooks)),
});
registerQuickAction({
  token: "scanImage", glyph: "text-magnifier", footer: true,
  title: () => en("Smart actions"),
  offered: (row) => row.type === "image",
  run: (row, hooks) => ocr().then((panels) => panels.smartActionsPanel(row, hooks)),
});
registerQuickAction({
  token: "decodeQR", glyph: "qrcode", footer: true,
  title: () => en("Scan QR / barcode"),
  offered: (row, told) => row.type === "image" && told.on("qaDecodeQR"),
  run: (row, hooks) => codes().then((panels) => panels.scanCodesPanel(row, hooks)),
});
registerQuickAction({
  token: "redact", glyph: "eye-slash", footer: true,
  title: () => en("Redact"),
  offered: (row, told) => row.type === "image" && told.on("qaRedact"),
  run: (row, hooks) => codes().then((panels) => panels.redactFlow(row, hooks)),
});
registerQuickAction({
  token: "saveImageAs", glyph: "square-arrow-down", footer: true,
  title: () => en("Save to Pictures"),
  offered: (row, told) => row.type === "image" && told.on("qaSaveImage"),
  run: (row, hooks) => files().then((panels) => panels.savePictureFlow(row, hooks)),
});

// The line icons: each a list of path drawings on a 16 × 16 grid, stroked in the current colour.
// A drawing that starts with "F" fills itself with the current colour instead.

const SVG = "http://www.w3.org/2000/svg";

const C = (cx, cy, r) => `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;
const F = (d) => "F" + d;

/** @type {Record<string, string[]>} */
export const ICONS = {
  magnifier: [C(7, 7, 4.5), "M10.3 10.3 14 14"],
  xmark: ["M4 4l8 8M12 4l-8 8"],
  graph: [C(4, 4, 1.8), C(12, 5, 1.8), C(7, 12, 1.8), "M5.6 4.6l4.6.3M4.8 5.6l1.6 4.7M11.2 6.6l-3.2 3.9"],
  "rectangle-split": ["M2 3h12v10H2zM8 3v10"],
  "xmark-circle": [C(8, 8, 6), "M6 6l4 4M10 6l-4 4"],
  sparkles: ["M8 2l1.4 3.6L13 7l-3.6 1.4L8 12 6.6 8.4 3 7l3.6-1.4zM13 11l.6 1.4L15 13l-1.4.6L13 15l-.6-1.4L11 13l1.4-.6z"],
  note: ["M3 2h7l3 3v9H3zM10 2v3h3M5.5 8h5M5.5 11h5"],
  info: [C(8, 8, 6), "M8 7.5V11M8 5v.2"],
  mic: ["M6 3a2 2 0 0 1 4 0v4a2 2 0 0 1-4 0zM4 7a4 4 0 0 0 8 0M8 11v3"],
  funnel: ["M2 3h12L9.5 8.5V13l-3 1V8.5z"],
  sliders: ["M2 4h7M12 4h2M2 12h2M7 12h7", C(10.5, 4, 1.5), C(5.5, 12, 1.5)],
  "filter-circle": [C(8, 8, 6), "M5 6h6M6 8.5h4M7 11h2"],
  "ellipsis-circle": [C(8, 8, 6), "M5 8h.1M8 8h.1M11 8h.1"],
  "record-circle": [C(8, 8, 6), F(C(8, 8, 2.5))],
  "stop-circle": [C(8, 8, 6), "M6 6h4v4H6z"],
  "pause-circle": [C(8, 8, 6), "M6.5 5.5v5M9.5 5.5v5"],
  "pause-circle-fill": [F(C(8, 8, 6.5)), "M6.5 5.5v5M9.5 5.5v5"],
  "sun-fill": [F(C(8, 8, 3)), "M8 1v1.5M8 13.5V15M1 8h1.5M13.5 8H15M3 3l1 1M12 12l1 1M3 13l1-1M12 4l1-1"],
  "moon-fill": [F("M13 10A6 6 0 0 1 6 3a6 6 0 1 0 7 7z")],
  "chevron-compact-right": ["M6 3l4 5-4 5"],
  "chevron-compact-left": ["M10 3 6 8l4 5"],
  "square-on-square": ["M5 5h9v9H5zM2 11V2h9"],
  photo: ["M2 3h12v10H2zM2 11l3.5-3.5L9 11l2-2 3 3", C(10.5, 6, 1)],
  doc: ["M4 1.5h5.5L13 5v9.5H4zM9.5 1.5V5H13"],
  "align-left": ["M2 3h12M2 6.5h8M2 10h12M2 13.5h8"],
  curly: ["M6 2.5c-2 0-2 1-2 2.5S3 7.5 2 8c1 .5 2 1 2 3s0 2.5 2 2.5M10 2.5c2 0 2 1 2 2.5s1 2.5 2 3c-1 .5-2 1-2 3s0 2.5-2 2.5"],
  "justify-left": ["M2 3h12M2 6.5h12M2 10h12M2 13.5h7"],
  calendar: ["M2 3.5h12V14H2zM2 7h12M5 2v3M11 2v3"],
  envelope: ["M2 3.5h12v9H2zM2 4l6 5 6-5"],
  phone: ["M4 2h3l1 3-1.5 1a7 7 0 0 0 3.5 3.5L11 8l3 1v3a2 2 0 0 1-2 2A10 10 0 0 1 2 4a2 2 0 0 1 2-2z"],
  "square-arrow-down": ["M2 2h12v12H2zM8 5v6M5.5 8.5 8 11l2.5-2.5"],
  mappin: ["M8 15s5-4.5 5-8.5a5 5 0 0 0-10 0C3 10.5 8 15 8 15z", C(8, 6.5, 1.8)],
  number: ["M6 2 4.5 14M11.5 2 10 14M2.5 5.5h11M2 10.5h11"],
  code: ["M5 4 1.5 8 5 12M11 4l3.5 4-3.5 4M9.5 2.5l-3 11"],
  clock: [C(8, 8, 6), "M8 4.5V8l2.5 1.5"],
  star: ["M8 1.8l1.9 4 4.3.5-3.2 3 .9 4.3L8 11.4l-3.9 2.2.9-4.3-3.2-3 4.3-.5z"],
  "tray-full": ["M2 9l2-6h8l2 6v5H2zM2 9h3.5l1 2h3l1-2H14M5.5 5.5h5M5 7.5h6"],
  "stack-3d": ["M8 1.5l6 3-6 3-6-3zM2 8l6 3 6-3M2 11.5l6 3 6-3"],
  "grid-3x3-fill": [F("M2 2h3.3v3.3H2zM6.3 2h3.4v3.3H6.3zM10.7 2H14v3.3h-3.3zM2 6.3h3.3v3.4H2zM6.3 6.3h3.4v3.4H6.3zM10.7 6.3H14v3.4h-3.3zM2 10.7h3.3V14H2zM6.3 10.7h3.4V14H6.3zM10.7 10.7H14V14h-3.3z")],
  "face-smiling": [C(8, 8, 6), "M5.5 9.5a3 3 0 0 0 5 0M6 6.3v.2M10 6.3v.2"],
  "lock-fill": [F("M3.5 7h9v7h-9z"), "M5 7V5a3 3 0 0 1 6 0v2"],
  bolt: ["M9 1.5 3.5 9H8l-1 5.5L12.5 7H8z"],
  grid: ["M2 2h5v5H2zM9 2h5v5H9zM2 9h5v5H2zM9 9h5v5H9z"],
  rows: ["M2 2.5h12v4H2zM2 9.5h12v4H2z"],
  "circle-half": [C(8, 8, 6), F("M8 2a6 6 0 0 1 0 12z")],
  undo: ["M5 3 2 6l3 3M2 6h8a4 4 0 0 1 0 8H6"],
  stack: ["M3 5h10v9H3zM4.5 3h7M6 1.5h4"],
  pause: ["M5 3v10M11 3v10"],
  play: ["M4.5 2.5v11l9-5.5z"],
  gear: [C(8, 8, 2.2), "M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4", C(8, 8, 4.6)],
  chevron: ["M6 3l5 5-5 5"],
  "plus-circle-fill": [F(C(8, 8, 6.5)), "M8 5v6M5 8h6"],
  "arrow-circlepath": ["M13 8a5 5 0 1 1-1.5-3.5M13 2v3h-3"],
  "tray-down-fill": [F("M2 9h3.5l1 2h3l1-2H14v5H2z"), "M8 1.5v6M5.5 5 8 7.5 10.5 5"],
  clipboard: ["M4 3H3v11.5h10V3h-1M5.5 1.5h5v3h-5z"],
  keyboard: ["M1.5 4h13v8h-13zM4 6.5h.1M6.5 6.5h.1M9 6.5h.1M11.5 6.5h.1M5 9.5h6"],
  eyedropper: ["M10 2.5l3.5 3.5-1.5 1.5L8.5 4zM9.5 5.5 3 12v1.5h1.5L11 7"],
  repeat: ["M2 7V6a2 2 0 0 1 2-2h9M11 2l2 2-2 2M14 9v1a2 2 0 0 1-2 2H3M5 14l-2-2 2-2"],
  merge: ["M4 2v4a4 4 0 0 0 4 4h0a4 4 0 0 1 4 4M12 2v4a4 4 0 0 1-2.5 3.7"],
  compare: ["M2 2.5h5v11H2zM9 2.5h5v11H9zM4.5 6h0M11.5 6h0"],
  trash: ["M2.5 4h11M6 4V2.5h4V4M4 4l.8 10h6.4L12 4M6.5 6.5v5M9.5 6.5v5"],
  ellipsis: ["M3.5 8h.1M8 8h.1M12.5 8h.1"],
  tray: ["M2 9l2-6h8l2 6v5H2zM2 9h3.5l1 2h3l1-2H14"],
  tag: ["M2 2h6l6 6-6 6-6-6zM5 5h.1"],
  "tag-fill": [F("M2 2h6l6 6-6 6-6-6z")],
  paste: ["M4 3H3v11.5h10V3h-1M5.5 1.5h5v3h-5zM8 7v5M6 10l2 2 2-2"],
  copy: ["M5.5 5.5h8v8h-8zM10.5 5.5V2.5h-8v8h3"],
  wand: ["M2 14 10 6M9 3l.5-1.5M13 7l1.5-.5M12 4l1.5-1.5M11 5.5l.5.5"],
  pencil: ["M11 2.5l2.5 2.5-8 8H3v-2.5z M9.5 4l2.5 2.5"],
  "text-viewfinder": ["M2 5V2h3M11 2h3v3M14 11v3h-3M5 14H2v-3M5 6h6M8 6v5"],
  "text-magnifier": [C(6.5, 6.5, 4), "M9.5 9.5 14 14M4.5 5.5h4M6.5 5.5v3"],
  qrcode: ["M2 2h5v5H2zM9 2h5v5H9zM2 9h5v5H2zM9 9h2v2H9zM12 12h2v2h-2zM4 4h1v1H4zM11 4h1v1h-1zM4 11h1v1H4z"],
  "eye-slash": ["M1.5 8S4 3.5 8 3.5 14.5 8 14.5 8 12 12.5 8 12.5 1.5 8 1.5 8zM2.5 2l11 12", C(8, 8, 2)],
  key: [C(5, 8, 3), "M8 8h6.5M12 8v2.5M14 8v2"],
  creditcard: ["M1.5 3.5h13v9h-13zM1.5 6.5h13M4 10h3"],
  "arrow-up-forward": ["M5 11 12 4M6 4h6v6"],
  "link-circle": [C(8, 8, 6.5), "M7 9a2 2 0 0 0 3 .2l1.4-1.4a2 2 0 0 0-2.8-2.8L8 5.6M9 7a2 2 0 0 0-3-.2L4.6 8.2a2 2 0 0 0 2.8 2.8L8 10.4"],
  link: ["M6.5 9.5a3 3 0 0 0 4.2 0l2.5-2.5a3 3 0 0 0-4.2-4.2L8 3.8M9.5 6.5a3 3 0 0 0-4.2 0L2.8 9a3 3 0 0 0 4.2 4.2l1-1"],
  flame: ["M8 14.5c-3 0-4.5-2-4.5-4.5C3.5 6.5 7 5 7 1.5c2.5 1.5 5.5 4.5 5.5 8.5 0 2.5-1.5 4.5-4.5 4.5zM8 14.5c-1.2 0-2-.8-2-2 0-1.5 2-2.5 2-4 1 1 2 2.2 2 4 0 1.2-.8 2-2 2z"],
  "flame-fill": [F("M8 14.5c-3 0-4.5-2-4.5-4.5C3.5 6.5 7 5 7 1.5c2.5 1.5 5.5 4.5 5.5 8.5 0 2.5-1.5 4.5-4.5 4.5z")],
  plus: ["M8 3v10M3 8h10"],
  power: ["M8 1.5V7M4.5 3.8a5.5 5.5 0 1 0 7 0"],
  chart: ["M2 14h12M4 14V9M7 14V5M10 14V7.5M13 14V3"],
  person: [C(8, 5, 2.8), "M2.5 14.5a5.5 5.5 0 0 1 11 0"],
  eye: ["M1.5 8S4 3.5 8 3.5 14.5 8 14.5 8 12 12.5 8 12.5 1.5 8 1.5 8z", C(8, 8, 2)],
  "arrow-up-down": ["M5 13V3M2.5 5.5 5 3l2.5 2.5M11 3v10M8.5 10.5 11 13l2.5-2.5"],
  pin: ["M6 2h4l-.5 4 2.5 2.5H4L6.5 6zM8 8.5V14"],
  "pin-fill": [F("M6 2h4l-.5 4 2.5 2.5H4L6.5 6z"), "M8 8.5V14"],
  checkmark: ["M3 8.5 6.5 12 13 4.5"],
  "qrcode-make": ["M2 2h5v5H2zM9 2h5v5H9zM2 9h5v5H2zM11.5 9v5M9 11.5h5"],
  tablecells: ["M2 3h12v10H2zM2 6.5h12M2 10h12M6 3v10M10 3v10"],
  "doc-richtext": ["M4 1.5h5.5L13 5v9.5H4zM9.5 1.5V5H13M6 8h5M6 10.5h5M6 13h3"],
  "asterisk-circle": [C(8, 8, 6), "M8 5v6M5.4 6.5l5.2 3M5.4 9.5l5.2-3"],
  "abc-dotted": ["M1.5 11l2-6 2 6M2.2 9h2.6M7 5v6h1.8a1.5 1.5 0 0 0 0-3H7h1.5a1.5 1.5 0 0 0 0-3zM14.5 6a2 2 0 1 0 0 4M1.5 13.5h.1M4 13.5h.1M6.5 13.5h.1M9 13.5h.1M11.5 13.5h.1M14 13.5h.1"],
  function: ["M11 2.5c-2 0-2.5 1-3 3L6.5 12c-.4 1.5-1 2-2.5 2M5 6.5h6"],
  "wand-stars": ["M2 14 9.5 6.5M11 2l.5 1.5L13 4l-1.5.5L11 6l-.5-1.5L9 4l1.5-.5zM13.5 8l.3.7.7.3-.7.3-.3.7-.3-.7-.7-.3.7-.3z"],
  "lock-open": ["M3.5 7h9v7h-9zM5 7V5a3 3 0 0 1 5.8-1"],
  heart: ["M8 14S1.5 10 1.5 5.8A3.3 3.3 0 0 1 8 4.5a3.3 3.3 0 0 1 6.5 1.3C14.5 10 8 14 8 14z"],
  flag: ["M3 14.5V2M3 2.5h9l-2 3 2 3H3"],
  bookmark: ["M4 1.5h8v13l-4-3-4 3z"],
  "bookmark-fill": [F("M4 1.5h8v13l-4-3-4 3z")],
  folder: ["M1.5 3.5h5l1.5 1.5h6.5v8.5h-13z"],
  paperclip: ["M13 7.5 8 12.5a3 3 0 0 1-4.5-4.5L9 2.5a2 2 0 0 1 3 3L6.5 11a1 1 0 0 1-1.5-1.5L10 4.5"],
  cart: ["M1 2h2l2 8h8l1.5-5.5H4M6 13h.1M12 13h.1"],
  briefcase: ["M1.5 5h13v8.5h-13zM5.5 5V3h5v2M1.5 8.5h13"],
  lightbulb: ["M6 12.5h4M6.5 14.5h3M6 11c0-1.5-2.5-2.5-2.5-5a4.5 4.5 0 0 1 9 0c0 2.5-2.5 3.5-2.5 5z"],
  books: ["M2 2.5h3v11H2zM5.5 2.5h3v11h-3zM9.5 3.3l2.9-.8 2.6 10.6-2.9.8z"],
  "tray-arrow-down": ["M2 9v5h12V9M8 2v8M5 7l3 3 3-3"],
  "tray-arrow-up": ["M2 9v5h12V9M8 10V2M5 5l3-3 3 3"],
  "chevron-down": ["M3.5 6 8 10.5 12.5 6"],
  "chevron-right": ["M6 3.5 10.5 8 6 12.5"],
  none: [],
  "text-quote": ["M2 3h12M5 7h9M5 10.5h9M2 14h12M2.5 6.5v5"],
};

// Own names only: "constructor" or "toString" are no icons.
const drawingsOf = (name) => (Object.hasOwn(ICONS, name) ? ICONS[name] : null);

function attributes() {
  return {
    viewBox: "0 0 16 16", fill: "none", stroke: "currentColor", "stroke-width": "1.6",
    "stroke-linecap": "round", "stroke-linejoin": "round", "aria-hidden": "true", class: "icon",
  };
}

/**
 * The icon as SVG markup; an empty text for an unknown name.
 * @param {string} name
 * @returns {string}
 */
export function icon(name) {
  const drawings = drawingsOf(name);
  if (!drawings) return "";
  const head = Object.entries(attributes()).map(([k, v]) => `${k}="${v}"`).join(" ");
  const paths = drawings
    .map((d) => (d.startsWith("F") ? `<path d="${d.slice(1)}" fill="currentColor" stroke="none"/>` : `<path d="${d}"/>`))
    .join("");
  return `<svg xmlns="${SVG}" ${head}>${paths}</svg>`;
}

/**
 * The icon as an element, built without markup; null for an unknown name.
 * @param {string} name
 * @returns {SVGSVGElement | null}
 */
export function iconElement(name) {
  const drawings = drawingsOf(name);
  if (!drawings) return null;
  const svg = document.createElementNS(SVG, "svg");
  for (const [k, v] of Object.entries(attributes())) svg.setAttribute(k, v);
  for (const d of drawings) {
    const path = document.createElementNS(SVG, "path");
    if (d.startsWith("F")) {
      path.setAttribute("d", d.slice(1));
      path.setAttribute("fill", "currentColor");
      path.setAttribute("stroke", "none");
    } else {
      path.setAttribute("d", d);
    }
    svg.append(path);
  }
  return svg;
}

/**
 * Puts each `data-icon` element's icon before its content, once.
 * @param {ParentNode} root
 */
export function paintIcons(root) {
  for (const element of root.querySelectorAll("[data-icon]")) {
    if (element.querySelector(":scope > svg")) continue;
    const svg = iconElement(element.dataset.icon);
    if (svg) element.prepend(svg);
  }
}

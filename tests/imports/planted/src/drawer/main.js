import { openSheet } from "./settings/sheet.js";

// A dynamic import of the same module is allowed.
export const later = () => import("./settings/sheet.js");
export const start = () => openSheet();

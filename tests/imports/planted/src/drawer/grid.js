import { openPanel } from "./notepanel.js";

export const grid = () => openPanel();

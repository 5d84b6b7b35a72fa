import { grid } from "./grid.js";

export const openPanel = () => grid;

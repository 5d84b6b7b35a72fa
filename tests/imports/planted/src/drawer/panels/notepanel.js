import { grid } from "../grid/grid.js";
import { openActions } from "../picking/actionbar.js";

export const openPanel = () => [grid, openActions];

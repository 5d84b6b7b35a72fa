// The Notes page. Filled in with its own feature; for now it marks the page and draws its icons.
import { paintIcons } from "./kit/icons.js";
import { markPlatform } from "./kit/kit.js";
import { DEFAULT_THEME, applyTheme } from "./kit/themes.js";

markPlatform("notes");
// The style sheet holds no colours: the default theme until the page reads its settings.
applyTheme(DEFAULT_THEME, "system", { effect: "plain", tint: "theme" });
paintIcons(document.body);

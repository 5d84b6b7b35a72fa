// The Notes page. Filled in with its own feature; for now it marks the page and draws its icons.
import { paintIcons } from "./kit/icons.js";
import { markPlatform } from "./kit/kit.js";

markPlatform("notes");
paintIcons(document.body);

// The tour in Japanese, from appLanguage "ja" in an English browser.
import { tour } from "./tour.js";

tour([["ja", "en-US", "ja"]]);

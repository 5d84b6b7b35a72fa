// The tour in German, from the browser's locale with appLanguage "", with the Language menu's case.
import { tour } from "./tour.js";

tour([["de", "de-DE", ""]], { extras: true });

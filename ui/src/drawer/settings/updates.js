// The update status the host answers, in the words the About page and the header use.
import { en, fill } from "../../kit/l10n.js";

/**
 * The update status as the host answered it, or none.
 * `source` false: this build has nowhere to check (a status without it has somewhere).
 * @typedef {{on: boolean, source?: boolean, current: string | null,
 *   latest: {version: string, url: string} | null, checkedAt: string | null, failed: boolean,
 *   dismissed: string | null}} UpdateStatus
 */

/**
 * Whether the build has an update source to check.
 * @param {UpdateStatus | null} status
 */
export function checksUpdates(status) {
  return status?.source !== false;
}

/**
 * The About page's line on updates.
 * @param {UpdateStatus | null} status
 */
export function updateLine(status) {
  if (status?.latest) return fill(en("Version %@ is available"), [status.latest.version]);
  if (!checksUpdates(status)) return en("This build does not check for updates");
  if (status?.failed) return en("Couldn't check for updates");
  if (status?.checkedAt == null) return en("Not checked yet");
  return fill(en("Quillmoor %@ is up to date"), [status.current ?? ""]);
}

/**
 * The newer version the header tells about, unless the user put that version away.
 * @param {UpdateStatus | null} status
 * @returns {{version: string, url: string} | null}
 */
export function headerUpdate(status) {
  const latest = status?.latest;
  if (!latest || typeof latest.version !== "string") return null;
  return latest.version === status.dismissed ? null : latest;
}

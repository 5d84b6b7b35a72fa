// Keys, picking, marks, deleting with undo and toasts. Filled in with their own feature.

/** Commits the delete waiting for its undo, at once. */
export function commitPendingDelete() {}

/** The id whose delete waits for its undo, or null. @returns {string | null} */
export function pendingDelete() {
  return null;
}

/** Redraws the bar of marked clips. @param {object} _state */
export function drawMarkedBar(_state) {}

/** Shows the waiting offer, when there is one. */
export function showWaitingOffer() {}

/** Shows a toast with a message. @param {string} _message */
export function showToast(_message) {}

/** Removes any toast. */
export function removeToast() {}

// Dragging a chip with the pointer, shared by the labels row and the action bar: a press that moves
// 5 px becomes a drag, the chip is marked `dragging` while it lasts, and the click the browser sends
// after the drop is swallowed so a drop never runs the chip.

export const DRAG_START_PX = 5;

// The click after a drop comes in the same task as the pointer up; a release away from the chip
// brings none, so the swallow must not wait for a later click.
function swallowNextClick() {
  const swallow = (event) => {
    event.preventDefault();
    event.stopPropagation();
  };
  globalThis.addEventListener("click", swallow, { capture: true, once: true });
  setTimeout(() => globalThis.removeEventListener("click", swallow, { capture: true }), 0);
}

/**
 * Follows the pointer of a press on a chip until it is released or cancelled (listened to on the
 * window). Without a drag the press ends as a plain click.
 * @param {PointerEvent} down the press
 * @param {HTMLElement} chip
 * @param {object} how
 * @param {boolean} [how.sideways] measure the start distance sideways only, else in a straight line
 * @param {(event: PointerEvent) => void} how.move each move of a drag, the first included
 * @param {(event: PointerEvent) => void} how.drop after a drag, once the chip's class and shift are gone
 * @param {() => void} [how.end] at every release or cancel, before `drop`
 * @returns {{readonly dragging: boolean}}
 */
export function followChip(down, chip, { sideways = false, move, drop, end }) {
  let dragging = false;
  const far = (event) => {
    const dx = event.clientX - down.clientX;
    return (sideways ? Math.abs(dx) : Math.hypot(dx, event.clientY - down.clientY)) >= DRAG_START_PX;
  };
  const onMove = (event) => {
    if (event.pointerId !== down.pointerId) return;
    if (!dragging) {
      if (!far(event)) return;
      dragging = true;
      chip.classList.add("dragging");
    }
    move(event);
  };
  const onEnd = (event) => {
    if (event.pointerId !== down.pointerId) return;
    globalThis.removeEventListener("pointermove", onMove);
    globalThis.removeEventListener("pointerup", onEnd);
    globalThis.removeEventListener("pointercancel", onEnd);
    end?.();
    if (!dragging) {
      // A busy browser may send no move before the release: where it lands decides too.
      if (event.type !== "pointerup" || !far(event)) return;
      dragging = true;
      move(event);
    }
    chip.classList.remove("dragging");
    chip.style.transform = "";
    swallowNextClick();
    drop(event);
  };
  globalThis.addEventListener("pointermove", onMove);
  globalThis.addEventListener("pointerup", onEnd);
  globalThis.addEventListener("pointercancel", onEnd);
  return {
    get dragging() {
      return dragging;
    },
  };
}

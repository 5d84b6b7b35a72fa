// The Share Link sheet for the open note and the Shared Links list. Sealing, uploading and the server
// are the host's; the page draws the state it is in and asks the host for each change.
import { copyText, openUrl, rpc } from "../bridge.js";
import { el, personal } from "../kit/dom.js";
import { iconElement } from "../kit/icons.js";
import { en, fill, formatDate } from "../kit/l10n.js";
import { closePanel, frame, own } from "../drawer/panels/panel.js";
import { loadList } from "./list.js";
import { openNote } from "./pane.js";
import { save } from "./saving.js";
import { ask, go, isDiagram, list, state, warn, words } from "./state.js";
import { refuse, toast } from "./toast.js";

const LIFE_DAYS = 60;
const MAX_SIZE = "10 MB";
const FAILURES = new Set(["tooLarge", "offline", "busy", "ended", "refused"]);
const ASK_STOP = en("Stop sharing this link? People who have it will no longer be able to open it.");

const endDate = (ms) => formatDate(ms, { dateStyle: "medium" });
const updatedAt = (ms) => formatDate(ms, { dateStyle: "medium", timeStyle: "short" });

/** The words of a failure, by the work that met it. */
export function failureWords(failure, work, diagram, server) {
  switch (failure) {
    case "tooLarge":
      return fill(diagram
        ? en("This diagram is too large to share. A shared copy can be up to %@. Remove a few pictures and try again.")
        : en("This note is too large to share. A shared copy can be up to %@. Remove a few pictures and try again."), [MAX_SIZE]);
    case "offline":
      return fill(en("The share server %@ could not be reached. Check your connection and try again."), [server || ""]);
    case "busy":
      return en("Too many links were made from this network in the last minute. Try again in a minute.");
    case "ended":
      return diagram
        ? en("This link has ended. Create a new one to share the diagram again.")
        : en("This link has ended. Create a new one to share the note again.");
    default:
      if (work === "updating") return en("The link could not be updated. Try again later.");
      if (work === "stopping") return en("The link could not be stopped. Try again later.");
      return en("The link could not be made. Try again later.");
  }
}

// A host answer's failure kind, "refused" for anything not understood.
const failureOf = (answer) => (FAILURES.has(answer?.failure) ? answer.failure : "refused");
const isLink = (link) => link !== null && typeof link === "object" && typeof link.url === "string" && typeof link.id === "string";

async function call(method, params) {
  try {
    return await rpc(method, params);
  } catch (reason) {
    warn(method)(reason);
    return { failure: "refused" };
  }
}

function button(label, className, run) {
  const b = el("button", className, label);
  b.type = "button";
  b.addEventListener("click", run);
  return b;
}

// An icon button titled with its words.
function iconButton(label, glyph, className, run) {
  const b = el("button", className);
  b.type = "button";
  b.title = label;
  b.append(iconElement(glyph) ?? label);
  b.addEventListener("click", run);
  return b;
}

let previewAsked = 0;

/** The Share Link sheet for the open note, saved with a version first. */
export async function openShare() {
  const note = state.note;
  const id = note?.meta?.id;
  if (!id) return;
  const mine = ++previewAsked;
  await save(true);
  const diagram = isDiagram(note);
  const preview = await ask("sharePreview", { id });
  // An answer to an older question, or for a note no longer open, is dropped.
  if (mine !== previewAsked || state.note?.meta?.id !== id || preview === null) return;
  if (preview?.shareable !== true) {
    toast(diagram ? en("This diagram cannot be shared") : en("This note cannot be shared"));
    return;
  }
  const s = {
    link: isLink(preview.existing) ? preview.existing : null,
    secret: preview.secret === true,
    server: words(preview.server),
    failure: "",
    failedWork: "",
    work: "",
    asking: false,
    warned: false,
    announced: false,
  };
  const { box, body } = frame(en("Share Link"));
  box.classList.add("share-panel");
  let primary = null;

  const draw = () => {
    if (!box.isConnected) return;
    const named = (b) => b.getAttribute("aria-label") ?? b.textContent;
    const focused = document.activeElement instanceof HTMLButtonElement && box.contains(document.activeElement) ? named(document.activeElement) : null;
    const busy = s.work !== "";
    body.replaceChildren();
    body.append(el("p", "share-lead", diagram ? en("Anyone with the link can open this diagram in a browser.") : en("Anyone with the link can open this note in a browser.")));
    if (s.link) {
      const row = el("div", "share-link-row");
      const field = personal("input", "share-link-field");
      field.readOnly = true;
      field.value = s.link.url;
      field.setAttribute("aria-label", en("Link"));
      field.addEventListener("focus", () => field.select());
      const copy = iconButton(en("Copy Link"), "copy", "icon-button", () => void copyLink());
      copy.setAttribute("aria-label", en("Copy Link"));
      row.append(el("label", "share-small", en("Link")), field, copy);
      body.append(row);
      body.append(el("p", "share-meta", fill(en("Ends %@"), [endDate(s.link.expiresMs)])), el("p", "share-meta", fill(en("Updated %@"), [updatedAt(s.link.updatedMs)])));
    } else {
      body.append(
        el("p", "share-small", en("It is encrypted on this computer before it leaves. The key is part of the link, so Quillmoor cannot read it.")),
        el("p", "share-small", fill(en("The link ends by itself after %@ days."), [LIFE_DAYS])),
      );
    }
    if (!busy) {
      if (s.secret) {
        const warning = el("p", "share-notice warning", diagram
          ? en("This diagram looks like it holds a password, a key or a card number. Anyone with the link can read it.")
          : en("This note looks like it holds a password, a key or a card number. Anyone with the link can read it."));
        if (!s.announced) warning.setAttribute("role", "alert");
        s.announced = true;
        s.warned = true;
        body.append(warning);
      }
      if (s.failure) {
        const failure = el("p", "share-notice failure", failureWords(s.failure, s.failedWork, diagram, s.server));
        failure.setAttribute("role", "alert");
        body.append(failure);
      }
    } else {
      const working = el("div", "share-working");
      working.append(el("span", "", s.work === "stopping" ? en("Removing the shared copy") : en("Encrypting and uploading")), el("progress", "share-progress"));
      body.append(working);
    }
    if (s.asking) body.append(el("p", "share-question", ASK_STOP));
    if (s.link && !s.asking && s.work !== "stopping") {
      const side = el("div", "share-side");
      const update = button(en("Update Link"), "sheet-button", () => void work("updating"));
      update.title = en("Uploads a new copy to the same link.");
      const stop = button(en("Stop Sharing"), "sheet-button", () => {
        s.asking = true;
        draw();
      });
      update.disabled = stop.disabled = busy;
      side.append(update, stop);
      body.append(side);
    }
    const foot = el("div", "share-foot sheet-row");
    let left, right;
    if (s.asking || s.work === "stopping") {
      left = button(en("Cancel"), "sheet-button", () => {
        s.asking = false;
        draw();
      });
      right = button(en("Stop Sharing"), "sheet-button danger", () => void work("stopping"));
    } else if (s.link) {
      left = button(en("Done"), "sheet-button", () => closePanel());
      right = button(en("Copy Link"), "sheet-button primary", () => void copyLink());
    } else {
      left = button(en("Cancel"), "sheet-button", () => closePanel());
      right = button(s.warned ? en("Create Link Anyway") : en("Create Link"), "sheet-button primary", () => void work("creating"));
    }
    left.disabled = right.disabled = busy;
    foot.append(left, right);
    body.append(foot);
    primary = right.classList.contains("primary") ? right : null;
    const same = [...body.querySelectorAll("button")].find((b) => named(b) === focused && !b.disabled);
    if (same) same.focus();
    else if (primary && !primary.disabled) primary.focus();
  };

  const copyLink = async () => {
    if (!s.link) return;
    try {
      await copyText(s.link.url);
      toast(en("Copied"));
    } catch (reason) {
      warn("copy")(reason);
      refuse(en("The link could not be copied"));
    }
  };

  const work = async (kind) => {
    if (s.work) return;
    s.work = kind;
    s.failure = "";
    draw();
    const answer =
      kind === "creating" ? await call("shareCreate", { id }) : await call(kind === "updating" ? "shareUpdate" : "shareStop", { id: s.link?.id ?? "" });
    s.work = "";
    if (kind === "stopping" && answer?.stopped === true) {
      s.link = null;
      s.asking = false;
      toast(en("Stopped sharing"));
    } else if (kind !== "stopping" && isLink(answer?.link)) {
      s.link = answer.link;
      if (kind === "creating") {
        await copyText(s.link.url).catch(warn("copy"));
        toast(en("Link copied"));
      } else toast(en("Link updated"));
    } else {
      s.failure = failureOf(answer);
      s.failedWork = kind;
      if (s.failure === "ended") {
        s.link = null;
        s.asking = false;
      }
    }
    void loadList();
    draw();
  };

  own((event) => {
    if (event.key === "Enter" && !(document.activeElement instanceof HTMLButtonElement) && primary && !primary.disabled) {
      event.preventDefault();
      primary.click();
    }
  });
  draw();
}

const kindWords = { diagram: en("Diagram"), chart: en("Chart") };
const kindGlyph = { diagram: "grid", chart: "chart" };

/** The Shared Links list: the links this computer made that have not ended. */
export async function openSharedLinks() {
  const links = await ask("shareLinks", {});
  if (links === null) return;
  const { box, body } = frame(en("Shared Links"));
  box.classList.add("share-panel", "share-list-panel");
  const rows = { asking: "", stopping: "" };
  let shown = list(links).filter(isLink);

  const stop = async (link) => {
    rows.asking = "";
    rows.stopping = link.id;
    draw();
    const answer = await call("shareStop", { id: link.id });
    rows.stopping = "";
    if (answer?.stopped === true || failureOf(answer) === "ended") toast(en("Stopped sharing"));
    else refuse(failureWords(failureOf(answer), "stopping", link.kind === "diagram", ""));
    const again = await ask("shareLinks", {});
    if (again !== null) shown = list(again).filter(isLink);
    draw();
  };

  const draw = () => {
    if (!box.isConnected) return;
    body.replaceChildren();
    const done = button(en("Done"), "sheet-button primary", () => closePanel());
    let first = null;
    if (shown.length === 0) {
      body.append(el("p", "share-lead", en("No shared links yet. Choose Share Link in a note's menu to make one.")));
    } else {
      const listBox = el("div", "share-list");
      const sorted = [...shown].sort((a, b) => (Number(b.updatedMs) || 0) - (Number(a.updatedMs) || 0));
      for (const link of sorted) {
        const row = el("div", "share-list-row");
        const name = words(link.title).trim() || (link.kind === "diagram" ? en("Untitled Diagram") : en("Untitled Note"));
        const icon = el("span", "share-list-icon");
        icon.append(iconElement(kindGlyph[link.kind] ?? "doc") ?? "");
        const open = el("button", "share-list-words");
        open.type = "button";
        open.title = en("Open the note");
        if (rows.asking === link.id) {
          open.append(el("span", "share-list-title", ASK_STOP));
        } else {
          open.append(personal("span", "share-list-title", name));
          const detail = rows.stopping === link.id ? en("Removing the shared copy") : fill(en("%@ · Ends %@"), [kindWords[link.kind] ?? en("Note"), endDate(link.expiresMs)]);
          open.append(el("span", "share-list-detail", detail));
        }
        open.addEventListener("click", async () => {
          closePanel();
          await loadList();
          await openNote(link.source);
        });
        first ??= open;
        const actions = el("div", "share-list-actions");
        const labelled = (b, action) => {
          b.setAttribute("aria-label", `${action}: ${name}`);
          b.disabled = rows.stopping !== "";
          return b;
        };
        if (rows.asking === link.id) {
          actions.append(
            labelled(button(en("Cancel"), "sheet-button", () => ((rows.asking = ""), draw())), en("Cancel")),
            labelled(button(en("Stop Sharing"), "sheet-button danger", () => void stop(link)), en("Stop Sharing")),
          );
        } else {
          actions.append(
            labelled(iconButton(en("Copy Link"), "copy", "icon-button", () => void copyText(link.url).then(() => toast(en("Copied")), warn("copy"))), en("Copy Link")),
            labelled(iconButton(en("Open in Browser"), "arrow-up-forward", "icon-button", () => void openUrl(link.url).catch(warn("open_url"))), en("Open in Browser")),
            labelled(iconButton(en("Stop Sharing"), "xmark-circle", "icon-button danger", () => ((rows.asking = link.id), draw())), en("Stop Sharing")),
          );
        }
        row.append(icon, open, actions);
        listBox.append(row);
      }
      body.append(listBox);
    }
    const foot = el("div", "share-foot sheet-row");
    foot.append(done);
    body.append(foot);
    (first ?? done).focus();
  };
  own(() => {});
  draw();
}

go.openShare = openShare;
go.openSharedLinks = openSharedLinks;

/*
 * Maps each wire method name to its handler and answers one request through the context's writer.
 * kMethods is a fixed table searched by exact name. A second table adds a clock-advancing method
 * for tests, and it is only reachable while TimerClock is held. handle_request resolves the name
 * with find_method and then takes one of two paths. A plain handler returns a Result that is
 * replied at once; a later handler gets an Answer and replies through it, possibly from a job.
 * Exceptions on either path become one generic failure reply, so each request still gets an
 * answer.
 */
#include "methods.h"

#include <algorithm>
#include <string>

#include "backup.h"
#include "capture.h"
#include "cli.h"
#include "clip_chart.h"
#include "clip_views.h"
#include "clips.h"
#include "diagrams.h"
#include "drawer_state.h"
#include "labels.h"
#include "markdown.h"
#include "notes.h"
#include "note_graph.h"
#include "palette.h"
#include "params.h"
#include "pictures.h"
#include "redaction.h"
#include "rules.h"
#include "search.h"
#include "settings.h"
#include "share.h"
#include "smart_actions.h"
#include "shortcuts.h"
#include "slots.h"
#include "snippets.h"
#include "stack.h"
#include "stats.h"
#include "storage.h"
#include "transforms.h"
#include "updates.h"
#include "vault.h"

namespace qm::host_side {

namespace {

// A row whose second field is nullptr fills `later` instead of `handler`, so handle_request sends
// it down the Answer path. Names are compared exactly, case included, and find_method returns the
// first row that matches, so a repeated name would never reach its second row. "vaultQuickEnable"
// and "vaultQuickUnlock" share one handler. Adding a method only takes a row here.
constexpr Method kMethods[] = {
    // clips
    {"page", search::handle_page},
    {"count", clips::handle_page_count},
    {"use", clips::handle_use},
    {"useMany", clips::handle_use_many},
    {"content", clips::handle_content},
    {"peek", clip_views::handle_peek},
    {"compare", clip_views::handle_compare},
    {"markdownPreview", markdown::handle_markdown_preview},
    {"markdownPlain", markdown::handle_markdown_plain},
    {"chartFromClip", clip_chart::handle_chart_from_clip},
    {"delete", clips::handle_delete},
    {"pin", clips::handle_pin},
    {"setBurn", clips::handle_set_burn},
    {"replaceClipText", clips::handle_replace_clip_text},
    {"previous", capture::handle_previous},
    {"copied", capture::handle_copied},
    {"ownWrite", capture::handle_own_write},
    {"fileThumbnail", clips::handle_file_thumbnail},
    {"appOrigin", clips::handle_app_origin},
    {"takeNudge", capture::handle_take_nudge},
    {"transforms", transforms::handle_transforms},
    {"transform", transforms::handle_transform},
    // pictures
    {"picturePlan", pictures::handle_picture_plan},
    {"copiedPicture", nullptr, pictures::handle_copied_picture},
    {"picturesToRead", pictures::handle_pictures_to_read},
    {"pictureText", pictures::handle_picture_text},
    {"smartActions", smart_actions::handle_smart_actions},
    {"redactionAreas", redaction::handle_redaction_areas},
    // search
    {"sources", search::handle_sources},
    {"searches", search::handle_searches},
    {"saveSearch", search::handle_save_search},
    {"forgetSearch", search::handle_forget_search},
    {"rememberSearch", search::handle_remember_search},
    // labels and the chip row
    {"labels", labels::handle_labels},
    {"createLabel", labels::handle_create_label},
    {"renameLabel", labels::handle_rename_label},
    {"deleteLabel", labels::handle_delete_label},
    {"addToLabel", labels::handle_add_to_label},
    {"removeFromLabel", labels::handle_remove_from_label},
    {"setLabelIcon", labels::handle_set_label_icon},
    {"setLabelHotkey", labels::handle_set_label_hotkey},
    {"setChipOrder", labels::handle_set_chip_order},
    {"setHiddenTabs", labels::handle_set_hidden_tabs},
    // slots
    {"slots", slots::handle_slots},
    {"slotSave", slots::handle_slot_save},
    {"slotText", slots::handle_slot_text},
    {"slotClear", slots::handle_slot_clear},
    {"setSlotKeysActive", slots::handle_set_slot_keys_active},
    // snippets and keyword expansion
    {"snippets", snippets::handle_snippets},
    {"snippet", snippets::handle_snippet},
    {"saveSnippet", snippets::handle_save_snippet},
    {"deleteSnippet", snippets::handle_delete_snippet},
    {"startSnippet", snippets::handle_start_snippet},
    {"expandSnippet", snippets::handle_expand_snippet},
    {"useSnippet", snippets::handle_use_snippet},
    {"snippetTemplates", snippets::handle_snippet_templates},
    {"addSnippetTemplate", snippets::handle_add_snippet_template},
    {"exportSnippetFile", snippets::handle_export_snippet_file},
    {"importSnippetFile", nullptr, snippets::handle_import_snippet_file},
    {"keywords", snippets::handle_keywords},
    {"expandKeyword", snippets::handle_expand_keyword},
    // Paste Stack
    {"stack", stack::handle_stack},
    {"stackCollect", stack::handle_stack_collect},
    {"stackClear", stack::handle_stack_clear},
    {"stackNext", stack::handle_stack_next},
    {"stackTake", stack::handle_stack_take},
    {"stackMove", stack::handle_stack_move},
    {"stackRemove", stack::handle_stack_remove},
    // settings and drawer state
    {"settings", settings::handle_settings},
    {"setSetting", settings::handle_set_setting},
    {"pauseFor", drawer_state::handle_pause_for},
    {"resetHover", drawer_state::handle_reset_hover},
    {"setQuickActionOrder", drawer_state::handle_set_quick_action_order},
    {"excludedApps", drawer_state::handle_excluded_apps},
    {"setExcludedApps", drawer_state::handle_set_excluded_apps},
    {"screenshotFolders", drawer_state::handle_screenshot_folders},
    {"setScreenshotFolders", drawer_state::handle_set_screenshot_folders},
    {"headerTips", drawer_state::handle_header_tips},
    {"showHeaderTip", drawer_state::handle_show_header_tip},
    {"dismissHeaderTip", drawer_state::handle_dismiss_header_tip},
    {"updateStatus", updates::handle_update_status},
    {"dismissUpdate", updates::handle_dismiss_update},
    {"checkForUpdates", updates::handle_check_for_updates},
    {"hotkeys", shortcuts::handle_hotkeys},
    {"setHotkey", shortcuts::handle_set_hotkey},
    {"setHotkeysActive", shortcuts::handle_set_hotkeys_active},
    {"emojiRecents", drawer_state::handle_emoji_recents},
    {"useEmoji", drawer_state::handle_use_emoji},
    {"cli", cli::handle_cli},
    // capture rules
    {"captureRules", rules::handle_capture_rules},
    {"saveRule", rules::handle_save_rule},
    {"moveRule", rules::handle_move_rule},
    {"deleteRule", rules::handle_delete_rule},
    {"addStarterRule", rules::handle_add_starter_rule},
    {"testRules", rules::handle_test_rules},
    // stats and sittings
    {"stats", stats::handle_stats},
    {"sessions", stats::handle_sessions},
    {"savedSessions", stats::handle_saved_sessions},
    {"saveSession", stats::handle_save_session},
    {"removeSession", stats::handle_remove_session},
    // storage and limits
    {"storage", storage::handle_storage},
    {"limitChoices", storage::handle_limit_choices},
    {"limitImpact", storage::handle_limit_impact},
    {"setLimit", storage::handle_set_limit},
    // backups and export
    {"saveBackup", nullptr, backup::handle_save_backup},
    {"openBackup", nullptr, backup::handle_open_backup},
    {"restoreBackup", nullptr, backup::handle_restore_backup},
    {"exportHistory", nullptr, backup::handle_export_history},
    // Vault
    {"vaultStatus", vault::handle_status},
    {"vaultItems", vault::handle_items},
    {"vaultUnlock", nullptr, vault::handle_unlock},
    {"vaultSetUp", nullptr, vault::handle_set_up},
    {"vaultChangePassword", nullptr, vault::handle_change_password},
    {"vaultUse", vault::handle_use},
    {"vaultCard", vault::handle_card},
    {"vaultCardFormat", vault::handle_card_format},
    {"vaultSaveCard", vault::handle_save_card},
    {"vaultDelete", vault::handle_delete},
    {"vaultLock", vault::handle_lock},
    {"vaultSettings", vault::handle_settings},
    {"vaultReset", vault::handle_reset},
    {"secretRules", vault::handle_secret_rules},
    {"vaultQuickDisable", vault::handle_quick_disable},
    {"vaultQuickEnable", vault::handle_quick_signature},
    {"vaultQuickUnlock", vault::handle_quick_signature},
    // notes
    {"notesList", notes::handle_notes_list},
    {"noteGet", notes::handle_note_get},
    {"noteSave", notes::handle_note_save},
    {"noteDetails", notes::handle_note_details},
    {"notePin", notes::handle_note_pin},
    {"noteDelete", notes::handle_note_delete},
    {"noteVersions", notes::handle_note_versions},
    {"noteExport", notes::handle_note_export},
    {"noteDaily", notes::handle_note_daily},
    {"noteTemplates", notes::handle_note_templates},
    {"noteFromTemplate", notes::handle_note_from_template},
    {"noteTakePending", notes::handle_note_take_pending},
    {"noteFlip", notes::handle_note_flip},
    {"noteSubmitForm", notes::handle_note_submit_form},
    {"notePressButton", notes::handle_note_press_button},
    {"noteOpenLink", notes::handle_note_open_link},
    {"noteLinkChoices", notes::handle_note_link_choices},
    {"noteBlockTemplates", notes::handle_note_block_templates},
    {"notePreview", notes::handle_note_preview},
    // note graph
    {"notesGraph", note_graph::handle_notes_graph},
    // share links
    {"sharePreview", share::handle_share_preview},
    {"shareCreate", nullptr, share::handle_share_create},
    {"shareUpdate", nullptr, share::handle_share_update},
    {"shareStop", nullptr, share::handle_share_stop},
    {"shareLinks", share::handle_share_links},
    // diagrams
    {"diagramOp", diagrams::handle_diagram_op},
    {"diagramExport", diagrams::handle_diagram_export},
    {"saveExport", diagrams::handle_save_export},
    {"diagramStarters", diagrams::handle_diagram_starters},
    {"diagramNew", diagrams::handle_diagram_new},
    // the Quick Palette
    {"quickPalette", palette::handle_quick_palette},
    {"paletteUse", palette::handle_palette_use},
    {"palettePosition", palette::handle_palette_position},
    {"setPalettePosition", palette::handle_set_palette_position},
};

// Moves a held clock on by `ms` and runs the timed work that fell due before answering, so a test sees
// a timer's effect in the answers that follow.
Result<Json> handle_advance_clock(Context& context, const Json& params) {
  // The allowed range is 0 to 86,400,000 ms (24 × 60 × 60 × 1000), and the call's own error is
  // passed back unchanged as the answer's failure.
  auto ms = params::whole(params, "ms", 0, 24LL * 60 * 60 * 1000);
  if (!ms) return std::unexpected(ms.error());
  // The clock moves before any timer is checked so that take_due compares against the new time.
  // For example, advancing by 5000 lets every task due within the next five seconds run in this
  // call.
  TimerClock::advance(std::chrono::milliseconds(*ms));
  // What the watched descriptors hold by now is seen first, as the worker would have woken for it.
  auto fds = context.memory.timers.descriptors();
  // A zero timeout makes poll only report readiness without waiting. An error result (-1) is
  // handled like "nothing ready", and readable tasks run only when at least one descriptor is
  // ready.
  if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0)
    for (auto& task : context.memory.timers.readable(fds)) task(context);
  // take_due hands back its tasks before any of them runs. A task that schedules another one
  // during this loop therefore leaves the new one for a later advance.
  for (auto& task : context.memory.timers.take_due(TimerClock::now())) task(context);
  // JSON null is the success answer; the caller learns about effects from later requests.
  return nullptr;
}

// Only there while a test holds the clock.
constexpr Method kHeldClockMethods[] = {
    {"advanceClock", handle_advance_clock},
};

}  // namespace

// The regular table is searched first, so a held-clock method can never shadow a regular method of
// the same name. The returned pointer points into static storage and stays valid for the whole
// program.
const Method* find_method(std::string_view name) {
  auto found = std::ranges::find(kMethods, name, &Method::name);
  if (found != std::end(kMethods)) return &*found;
  // While the clock is not held, "advanceClock" is reported as unknown, like any other name.
  if (!TimerClock::held()) return nullptr;
  auto held = std::ranges::find(kHeldClockMethods, name, &Method::name);
  return held == std::end(kHeldClockMethods) ? nullptr : &*held;
}

void handle_request(Context& context, const Request& request) {
  const Method* method = find_method(request.method);
  if (method == nullptr) {
    // No handler runs, and the failure text repeats the requested name so the caller can see what
    // was not found.
    context.writer.reply(request.id, fail("Unknown method: " + request.method));
    return;
  }
  // Every request gets exactly one answer, even when a handler or the JSON library throws. The
  // exception's text is not logged: it can quote the request's data.
  auto stopped = [&] {
    // Only the method name reaches the log under kTag. The lambda is called from the two catch
    // blocks alone.
    log_line(kTag, request.method + " stopped with an exception");
    return fail("The host could not complete " + request.method + ".");
  };
  if (method->later) {
    // The Answer is built before the call so that the catch block below can reuse the same one.
    // The handler receives it by reference and may keep using it from a job after this function
    // returns.
    const Answer answer(context.writer, request.id, request.method);
    try {
      method->later(context, request.params, answer);
    } catch (...) {
      answer(stopped());  // nothing when the handler already answered
    }
    // Returning here is required, because falling through would make context.writer send a second
    // reply for the same id.
    return;
  }
  // Default-constructed, then overwritten by exactly one of the two branches before the reply is
  // sent.
  Result<Json> outcome;
  try {
    outcome = method->handler(context, request.params);
  } catch (...) {
    outcome = stopped();
  }
  // The reply is sent once, whether outcome holds the handler's result, its own failure, or the
  // exception failure.
  context.writer.reply(request.id, outcome);
}

}  // namespace qm::host_side

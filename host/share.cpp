// Share links. The choices (README "Share links" holds them for people):
// - The server is an install setting, QUILLMOOR_SHARE_SERVER, unset by default: then nothing is shareable
//   and no connection is ever opened. Only https, or http to this computer; anything else counts as unset.
// - A note is sealed here (AES-256-GCM) with a fresh 32-byte key per link. The key lives only in the
//   link's fragment, which is never part of a request; the server gets the sealed bytes only.
// - Uploads, updates and stops run on the job runner with libcurl, 4 s to connect and 8 s in all, so the
//   answer comes inside the shell's 10 s. A link is recorded and answered only after the server took it.
// - Records (with the server's id and owner token, which never leave this computer otherwise) live in
//   `state` "shareLinks"; one that has ended is dropped when read.
#include "share.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "backup_archive.h"
#include "clip_marks.h"
#include "clip_text.h"
#include "jobs.h"
#include "params.h"
#include "state.h"
#include "vault_crypto.h"

namespace qm::host_side::share {

namespace {

// Prefix for this module's log lines.
constexpr std::string_view kShareTag = "[share] ";
// The `state` key whose value is the JSON array of link records.
constexpr std::string_view kLinksKey = "shareLinks";
// 60 days, which is 5,184,000,000 ms. It is set once when a link is created; `update` does not
// extend it.
constexpr std::int64_t kLifeMs = 60LL * 24 * 60 * 60 * 1000;
// Checked against the sealed bytes, so the nonce and tag count toward the 10,000,000.
constexpr std::size_t kMaxSealedBytes = 10'000'000;  // "10 MB"
constexpr long kConnectMs = 4000;
// The total timeout includes the connect time, so a slow connect leaves less time for the
// transfer.
constexpr long kTotalMs = 8000;
// Caps the answer body that `collect` keeps.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
constexpr std::size_t kMaxTokenChars = 512;
// Passed as associated data to every seal, so a reader must supply the same text for the tag to
// check.
constexpr std::string_view kAad = "quillmoor share 1";

// Atomic because `server()` runs on the worker and on job threads. It makes the refusal log line
// appear at most once per process.
std::atomic<bool> told_bad_server = false;

bool is_local_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

// The install's server without a trailing "/", or nothing when unset or not allowed.
std::optional<std::string> server() {
  auto value = env("QUILLMOOR_SHARE_SERVER");
  if (!value || value->empty()) return std::nullopt;
  std::string base = *value;
  while (base.ends_with('/')) base.pop_back();
  const bool secure = base.starts_with("https://");
  const std::size_t start = secure ? 8 : base.starts_with("http://") ? 7 : 0;
  const std::string_view rest = std::string_view(base).substr(start);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  const std::size_t colon = authority.starts_with('[') ? authority.find("]:") : authority.rfind(':');
  const std::string_view host =
      colon == std::string_view::npos ? authority : authority.substr(0, authority.starts_with('[') ? colon + 1 : colon);
  // Checks the whole address, not just the host. Spaces, control bytes, DEL, '#', '?', '@' and
  // '\\' refuse it, while bytes of 0x80 and above pass because of the unsigned cast.
  const bool plain_text = std::ranges::all_of(base, [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && c != 0x7F && c != '#' && c != '?' && c != '@' && c != '\\';
  });
  if (start == 0 || host.empty() || !plain_text || (!secure && !is_local_host(host))) {
    if (!told_bad_server.exchange(true)) log_line(kShareTag, "QUILLMOOR_SHARE_SERVER is not an https address; sharing is off");
    return std::nullopt;
  }
  return base;
}

// The first two lines of fields are what pages see; `base`, `remote` and `token` are written only
// by `record_json`.
struct Link {
  std::string id, url, title, kind, source;
  std::int64_t expires = 0, updated = 0;
  std::string base, remote, token;  // where it lives and what the server needs to change it
};

// Leaves out `base`, `remote` and `token`, though `url` still carries the key in its fragment.
Json public_json(const Link& link) {
  return {{"id", link.id},       {"url", link.url},         {"title", link.title},      {"kind", link.kind},
          {"source", link.source}, {"expiresMs", link.expires}, {"updatedMs", link.updated}};
}

Json record_json(const Link& link) {
  Json record = public_json(link);
  record["base"] = link.base;
  record["remote"] = link.remote;
  record["token"] = link.token;
  return record;
}

// All eight string fields and both integer fields must be present with the right type. Otherwise
// the whole record is rejected; `read_links` then skips it and the next `write_links` drops it
// from storage.
std::optional<Link> link_of(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  Link link;
  for (auto [key, field] : {std::pair{"id", &link.id}, {"url", &link.url}, {"title", &link.title}, {"kind", &link.kind},
                            {"source", &link.source}, {"base", &link.base}, {"remote", &link.remote},
                            {"token", &link.token}}) {
    if (!record.contains(key) || !record[key].is_string()) return std::nullopt;
    *field = record[key].get<std::string>();
  }
  for (auto [key, field] : {std::pair{"expiresMs", &link.expires}, {"updatedMs", &link.updated}}) {
    if (!record.contains(key) || !record[key].is_number_integer()) return std::nullopt;
    *field = record[key].get<std::int64_t>();
  }
  return link;
}

// The links that have not ended, most recently updated first.
Result<std::vector<Link>> read_links(Store& store) {
  // An unset key reads as an empty array, and a stored value that is not an array yields no links.
  auto value = state::get(store, kLinksKey, Json::array());
  if (!value) return std::unexpected(value.error());
  std::vector<Link> links;
  const std::int64_t now = now_ms();
  if (value->is_array())
    for (const auto& record : *value)
      if (auto link = link_of(record); link && link->expires > now) links.push_back(std::move(*link));
  // Stable, so links with equal `updated` keep their stored order.
  std::ranges::stable_sort(links, std::ranges::greater{}, &Link::updated);
  return links;
}

// Replaces the whole stored array with `links`, so anything filtered out on read is gone after
// this.
Result<void> write_links(Store& store, const std::vector<Link>& links) {
  Json records = Json::array();
  for (const auto& link : links) records.push_back(record_json(link));
  return state::put(store, kLinksKey, records);
}

// Only the tag's ASCII capitals are folded, so "Diagram" and "DIAGRAM" match the lowercase word.
bool is_diagram_tag(std::string_view tag) {
  constexpr std::string_view kWord = "diagram";
  return tag.size() == kWord.size() &&
         std::ranges::equal(tag, kWord, [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

struct Source {
  std::string title, kind, content;
};

Result<std::optional<Source>> read_note(Store& store, std::string_view id) {
  std::optional<Source> found;
  // Notes with a nonzero `deleted_ms` are not found. Tags that fail to parse or are not an array
  // leave the kind as "note".
  auto read = store.each("SELECT title, tags, content FROM notes WHERE id = ? AND deleted_ms = 0", {id}, [&](const Row& row) {
    Source note{.title = row.text(0), .kind = "note", .content = row.text(2)};
    const Json tags = parse_json(row.text(1));
    if (tags.is_array())
      for (const auto& tag : tags)
        if (tag.is_string() && is_diagram_tag(tag.get_ref<const std::string&>())) note.kind = "diagram";
    found = std::move(note);
  });
  if (!read) return std::unexpected(read.error());
  return found;
}

// Turns a missing note into a user-facing failure, keeping a store error as it is.
Result<Source> need_note(Store& store, std::string_view id) {
  auto note = read_note(store, id);
  if (!note) return std::unexpected(note.error());
  if (!*note) return fail("There is no such note.");
  return std::move(**note);
}

// Base64url without padding: the key as it stands in the fragment.
std::string key_text(std::string_view key) {
  // A 32-byte key encodes to 44 base64 characters ending in one '=', leaving 43 characters in the
  // fragment.
  std::string text = backup::to_base64(key);
  while (text.ends_with('=')) text.pop_back();
  std::ranges::replace(text, '+', '-');
  std::ranges::replace(text, '/', '_');
  return text;
}

// Decodes everything after the first '#' and gives nothing when there is no fragment or the
// decoded length is not `kKeyBytes`.
std::optional<std::string> key_of(std::string_view url) {
  const std::size_t hash = url.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  std::string text(url.substr(hash + 1));
  std::ranges::replace(text, '-', '+');
  std::ranges::replace(text, '_', '/');
  while (text.size() % 4 != 0) text.push_back('=');
  auto key = backup::from_base64(text);
  if (!key || key->size() != vault_crypto::kKeyBytes) return std::nullopt;
  return key;
}

// The nonce, then the sealed JSON {title, kind, markdown} and its tag.
std::optional<std::string> seal_copy(std::string_view key, const Source& note) {
  // Every call draws a fresh nonce, so `update` reseals under the link's old key without reusing a
  // nonce.
  const std::string plain = dump_json(Json{{"title", note.title}, {"kind", note.kind}, {"markdown", note.content}});
  const std::string nonce = vault_crypto::random_bytes(vault_crypto::kNonceBytes);
  // A short random draw is refused rather than sealed with.
  if (nonce.size() != vault_crypto::kNonceBytes) return std::nullopt;
  auto sealed = vault_crypto::seal(key, nonce, kAad, plain);
  if (!sealed) return std::nullopt;
  return nonce + *sealed;
}

// `status` stays 0 when no response arrived.
struct Reply {
  bool reached = false;  // an answer came in time
  long status = 0;
  std::string body;
};

// curl write callback. Returning 0 instead of the byte count makes curl abort with
// `CURLE_WRITE_ERROR` once the body would pass `kMaxAnswerBytes`.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* into) {
  auto& body = *static_cast<std::string*>(into);
  if (body.size() + size * count > kMaxAnswerBytes) return 0;  // aborts the transfer
  body.append(data, size * count);
  return size * count;
}

// Adapts a C free function into a deleter for `std::unique_ptr`.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Easy = std::unique_ptr<CURL, Freer<CURL, curl_easy_cleanup>>;
using Headers = std::unique_ptr<curl_slist, Freer<curl_slist, curl_slist_free_all>>;

// One request, ended by the deadline whatever the server does. `body` is sent when not null.
Reply send(const char* method, const std::string& url, const std::string& token, const std::string* body,
           std::int64_t expires = 0) {
  static std::once_flag started;
  // Global init happens once per process, on the first send from any thread, and later callers
  // wait for it. Its result is not checked.
  std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Reply reply;
  Easy easy(curl_easy_init());
  // A handle that cannot be made leaves `reached` false, which `failure` reports as "offline".
  if (!easy) return reply;
  curl_slist* list = nullptr;
  // An empty "Expect:" header stops curl from sending `Expect: 100-continue` before the body. The
  // token and expiry headers are left out when the token is empty or `expires` is 0.
  for (std::string line : {std::string("Expect:"), std::string("Content-Type: application/octet-stream"),
                           token.empty() ? std::string() : "Authorization: Bearer " + token,
                           expires == 0 ? std::string() : "X-Expires-Ms: " + std::to_string(expires)})
    if (!line.empty()) list = curl_slist_append(list, line.c_str());
  Headers headers(list);
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // Only http and https are allowed, and redirects are not followed. A 3xx answer is therefore
  // kept as the reply and fails `took`.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Timeouts then do not rely on signals, which every thread of the process would share.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectMs);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTotalMs);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  if (body != nullptr) {
    // curl does not copy `POSTFIELDS`, so `*body` must stay alive until `curl_easy_perform`
    // returns, as the caller's string does here.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  const CURLcode done = curl_easy_perform(c);
  // The status stays 0 when the server never answered.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  // An answer too long to keep was still an answer: refused, not offline.
  reply.reached = done == CURLE_OK || (done == CURLE_WRITE_ERROR && reply.status != 0);
  if (!reply.reached) log_line(kShareTag, std::string("no answer from the share server: ") + curl_easy_strerror(done));
  return reply;
}

// Only a 2xx status counts as the server taking the request.
bool took(const Reply& reply) { return reply.reached && reply.status >= 200 && reply.status < 300; }

// Unreached comes first, then 413 and 429. A 404 or 410 reads as "ended" only for a link that
// exists, so a 404 on upload is "refused", as is any other status.
Json failure(const Reply& reply, bool link_exists) {
  std::string kind = "refused";
  if (!reply.reached) kind = "offline";
  else if (reply.status == 413) kind = "tooLarge";
  else if (reply.status == 429) kind = "busy";
  else if (link_exists && (reply.status == 404 || reply.status == 410)) kind = "ended";
  return Json{{"failure", kind}};
}

// These failures are ordinary answers carried in a success `Result`; only store errors travel as
// `std::unexpected`.
Json failure(std::string_view kind) { return Json{{"failure", kind}}; }

// The id is placed in URL paths, so it must be 1 to 64 letters, digits, '-' or '_'.
bool is_remote_id(const Json& id) {
  if (!id.is_string()) return false;
  const auto& text = id.get_ref<const std::string&>();
  return !text.empty() && text.size() <= 64 && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The token is placed in the Authorization header, so it must be printable ASCII with no spaces or
// line breaks, up to 512 characters.
bool is_token(const Json& token) {
  if (!token.is_string()) return false;
  const auto& text = token.get_ref<const std::string&>();
  return !text.empty() && text.size() <= kMaxTokenChars &&
         std::ranges::all_of(text, [](char c) { return c > 0x20 && c < 0x7F; });
}

// Runs on a job thread. It checks the server, reads and seals the note, uploads, validates the
// answer, and only then records the link. A store error after upload deletes the link from the
// server again.
Result<Json> create(JobContext& job, const std::string& note_id) {
  const auto base = server();
  if (!base) return failure("refused");
  auto note = need_note(job.store, note_id);
  if (!note) return std::unexpected(note.error());
  const std::string key = vault_crypto::random_bytes(vault_crypto::kKeyBytes);
  if (key.size() != vault_crypto::kKeyBytes) return failure("refused");
  auto sealed = seal_copy(key, *note);
  if (!sealed) return failure("refused");
  // The size is checked before any connection is opened.
  if (sealed->size() > kMaxSealedBytes) return failure("tooLarge");

  const std::int64_t now = now_ms();
  Link link;
  link.id = new_id();
  link.title = note->title;
  link.kind = note->kind;
  link.source = note_id;
  link.expires = now + kLifeMs;
  link.updated = now;
  link.base = *base;
  // The upload sends no token and gives the server the link's expiry in `X-Expires-Ms`.
  const Reply reply = send("POST", link.base + "/links", "", &*sealed, link.expires);
  if (!took(reply)) return failure(reply, false);
  const Json answer = parse_json(reply.body);
  // A missing `id` or `token` becomes null here and fails its check.
  if (!answer.is_object() || !is_remote_id(answer.value("id", Json())) || !is_token(answer.value("token", Json()))) {
    log_line(kShareTag, "the share server's answer to an upload was not understood");
    return failure("refused");
  }
  link.remote = answer["id"].get<std::string>();
  link.token = answer["token"].get<std::string>();
  // The link has the shape base + "/s/" + remote id + "#" + encoded key.
  link.url = link.base + "/s/" + link.remote + "#" + key_text(key);

  auto links = read_links(job.store);
  // `kept` starts as the read error, so a failed read also takes the upload down.
  Result<void> kept = links ? Result<void>() : std::unexpected(links.error());
  if (links) {
    links->insert(links->begin(), link);
    kept = write_links(job.store, *links);
  }
  if (!kept) {
    // Unrecorded, it could never be stopped from here: take it down again.
    send("DELETE", link.base + "/links/" + link.remote, link.token, nullptr);
    return std::unexpected(kept.error());
  }
  // Sent only once the record is stored.
  job.writer.push("notesChanged");
  return Json{{"link", public_json(link)}};
}


// Reseals the current note under the key taken from the stored URL, so the link keeps working, and
// sends it with the owner token. A link not found, including one already ended, answers "ended".
Result<Json> update(JobContext& job, const std::string& id) {
  if (!server()) return failure("refused");
  auto links = read_links(job.store);
  if (!links) return std::unexpected(links.error());
  auto link = std::ranges::find(*links, id, &Link::id);
  if (link == links->end()) return failure("ended");
  // If the source note has been deleted, this fails with "There is no such note." and the record
  // is kept.
  auto note = need_note(job.store, link->source);
  if (!note) return std::unexpected(note.error());
  const auto key = key_of(link->url);
  if (!key) return failure("refused");
  auto sealed = seal_copy(*key, *note);
  if (!sealed) return failure("refused");
  if (sealed->size() > kMaxSealedBytes) return failure("tooLarge");

  const Reply reply = send("PUT", link->base + "/links/" + link->remote, link->token, &*sealed);
  if (!took(reply)) {
    Json answer = failure(reply, true);
    // The server no longer has the link, so the record is dropped and pages are told.
    if (answer["failure"] == "ended") {
      links->erase(link);
      if (auto kept = write_links(job.store, *links); !kept) return std::unexpected(kept.error());
      job.writer.push("notesChanged");
    }
    return answer;
  }
  link->title = note->title;
  link->kind = note->kind;
  link->updated = now_ms();
  // The answer is built from this copy of the updated record.
  const Link changed = *link;
  if (auto kept = write_links(job.store, *links); !kept) return std::unexpected(kept.error());
  job.writer.push("notesChanged");
  return Json{{"link", public_json(changed)}};
}

// The record is removed when the server takes the stop or reports the link gone. Any other failure
// keeps it so the stop can be tried again.
Result<Json> stop(JobContext& job, const std::string& id) {
  if (!server()) return failure("refused");
  auto links = read_links(job.store);
  if (!links) return std::unexpected(links.error());
  auto link = std::ranges::find(*links, id, &Link::id);
  if (link == links->end()) return failure("ended");
  const Reply reply = send("DELETE", link->base + "/links/" + link->remote, link->token, nullptr);
  Json answer = took(reply) ? Json{{"stopped", true}} : failure(reply, true);
  if (took(reply) || answer["failure"] == "ended") {
    links->erase(link);
    if (auto kept = write_links(job.store, *links); !kept) return std::unexpected(kept.error());
    job.writer.push("notesChanged");
  }
  return answer;
}

// Checks the id (at most 64) on the calling thread and answers a bad one at once. Otherwise `work`
// runs later on the job runner, which answers with its result from there.
void post(Context& context, const Json& params, const Answer& answer,
          Result<Json> (*work)(JobContext&, const std::string&)) {
  auto id = params::text(params, "id", 64);
  if (!id) return answer(std::unexpected(id.error()));
  context.jobs.post([answer, work, id = std::move(*id)](JobContext& job) { answer(work(job, id)); });
}

}  // namespace

// Runs on the worker with no network call. `existing` is the most recently updated live link whose
// source is this note.
Result<Json> handle_share_preview(Context& context, const Json& params) {
  auto id = params::text(params, "id", 64);
  if (!id) return std::unexpected(id.error());
  auto note = need_note(context.store, *id);
  if (!note) return std::unexpected(note.error());
  auto links = read_links(context.store);
  if (!links) return std::unexpected(links.error());
  auto existing = std::ranges::find(*links, *id, &Link::source);
  const auto base = server();
  // The server's host name, for the page's offline words.
  std::string name;
  if (base) {
    // `server()` only returns addresses that start with a scheme, so "://" is always found. The
    // name keeps any port, for example "localhost:3000".
    const std::string_view rest = std::string_view(*base).substr(base->find("://") + 3);
    name = rest.substr(0, rest.find('/'));
  }
  return Json{{"existing", existing == links->end() ? Json(nullptr) : public_json(*existing)},
              {"secret", clip_marks::looks_sensitive(note->title) || clip_marks::looks_sensitive(note->content)},
              {"shareable", base.has_value()},
              {"server", name}};
}

// The answer comes later, from a job thread; create, update and stop all work this way.
void handle_share_create(Context& context, const Json& params, const Answer& answer) {
  post(context, params, answer, create);
}

void handle_share_update(Context& context, const Json& params, const Answer& answer) {
  post(context, params, answer, update);
}

void handle_share_stop(Context& context, const Json& params, const Answer& answer) {
  post(context, params, answer, stop);
}

// Lists live links, most recently updated first, without server ids or tokens.
Result<Json> handle_share_links(Context& context, const Json&) {
  auto links = read_links(context.store);
  if (!links) return std::unexpected(links.error());
  Json list = Json::array();
  for (const auto& link : *links) list.push_back(public_json(link));
  return list;
}

}  // namespace qm::host_side::share

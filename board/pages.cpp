/*
 * Builds complete HTML pages by joining strings. Each page function assembles a body that starts
 * with Nav and hands it to Page, which adds the head and the closing tags. Tables come in three
 * pieces that must follow each other: TableHead opens the table, EntryRows fills it, and the page
 * function closes it. Nothing here sorts entries, so places and the order of sections come from
 * the order of the rows passed in. No state is kept between calls.
 */
#include "board/pages.h"

#include <cstdio>
#include <ctime>
#include <map>

namespace board {
namespace {

// The title is escaped here but the body is inserted as it stands, so callers pass a raw title and
// a body whose texts they have already escaped.
std::string Page(const std::string& title, const std::string& body) {
  return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         Html(title) + "</title>\n<link rel=\"stylesheet\" href=\"/board.css\">\n</head>\n<body>\n" + body + "</body>\n</html>\n";
}

std::string Nav() {
  return "<nav><a href=\"/\">The world TOP 100</a> <a href=\"/play/\">Play</a></nav>\n";
}

// Splits at the last blank, since the part before it may contain blanks itself: "turbo xt session"
// gives "Played for the board on a turbo xt". Without a blank the whole text is the kind. Every
// kind but "session" reads as played offline.
std::string CategoryTitle(const std::string& category) {
  const std::size_t space = category.rfind(' ');
  const std::string kind = space == std::string::npos ? category : category.substr(space + 1);
  const std::string pc = space == std::string::npos ? "" : category.substr(0, space);
  const std::string what = kind == "session" ? "Played for the board" : "Played offline";
  if (pc.empty()) return what;
  return pc == "unlimited" ? what + ", at unlimited speed" : what + " on a " + pc;
}

std::string FlagsCell(const BoardRow& row) {
  std::string cell;
  for (const std::string& f : row.flags) {
    cell += "<span class=\"flag\" title=\"marked for review: the input looks machine-made\">&#9873; " + Html(f) + "</span> ";
  }
  for (const std::string& b : row.incompatible) {
    cell += "<span class=\"incompatible\" title=\"does not play back alike on this build\">&#8800; " + Html(b) + "</span> ";
  }
  return cell;
}

// The rows of one table: places count within each category, or across all of them in a
// table that shows the category of each row.
std::string EntryRows(const std::vector<BoardRow>& rows, bool withCategory) {
  std::string out;
  int place = 0;
  std::string category;
  for (const BoardRow& r : rows) {
    // Places restart at each change of category, so rows must come grouped by category and best
    // first. Equal scores still get different places.
    if (!withCategory && r.category != category) {
      category = r.category;
      place = 0;
    }
    ++place;
    out += "<tr><td class=\"place\">" + std::to_string(place) + "</td>";
    if (withCategory) out += "<td>" + Html(CategoryTitle(r.category)) + "</td>";
    // The name is encoded twice over for two contexts: percent-encoded inside the link's path,
    // HTML-escaped as the visible text.
    out += "<td class=\"name\"><a href=\"/name/" + UrlComponent(r.name) + "\">" + Html(r.name) + "</a></td>";
    out += "<td class=\"score\">" + std::to_string(r.score) + "</td>";
    out += "<td>" + Html(DateText(r.receivedAt)) + "</td>";
    out += "<td class=\"verified\"><a href=\"/recording/" + std::to_string(r.recordingId) +
           "\" title=\"verified by the board's own playback\">&#10003; recording " + std::to_string(r.recordingId) + "</a></td>";
    out += "<td class=\"flags\">" + FlagsCell(r) + "</td></tr>\n";
  }
  return out;
}

// Leaves the table and its tbody open for the caller to close. Pass the same withCategory to
// EntryRows, or the cells shift against their headings.
std::string TableHead(bool withCategory) {
  return std::string("<table class=\"entries\">\n<thead><tr><th>Place</th>") + (withCategory ? "<th>Category</th>" : "") +
         "<th>Name</th><th>Score</th><th>Date</th><th>Verified</th><th>Flags</th></tr></thead>\n<tbody>\n";
}

}  // namespace

// Looks at each input character once, so the ampersands it writes are not escaped again. Calling
// it on text already escaped would show the entities to the reader. Both kinds of quote are
// covered, so the result also fits in a quoted attribute. UTF-8 sequences pass through unchanged.
std::string Html(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string UrlComponent(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and print as FFFFFFC3 rather
    // than C3. With the cast, the bytes C3 A9 become "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      // Room for the percent sign, two digits and the terminating NUL.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// An hour is 360000 hundredths and a minute 6000: 7384567 gives "20:30:45.67". Hours are not
// wrapped at 24, so 8640000 gives "24:00:00.00".
std::string TimeOfDay(std::uint32_t hundredths) {
  char text[40];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%02u", hundredths / 360000, hundredths / 6000 % 60, hundredths / 100 % 60,
                hundredths % 100);
  return text;
}

namespace {

std::string UtcText(Millis at, const char* format) {
  const std::time_t seconds = static_cast<std::time_t>(at / 1000);
  std::tm utc{};
  // Fills the caller's own struct, where gmtime would share one between threads. The "Z" and "UTC"
  // in the formats hold because this conversion ignores the local time zone.
  gmtime_r(&seconds, &utc);
  char text[64];
  // strftime returns 0 when the text does not fit and leaves the buffer's content unspecified, so
  // that case yields an empty string.
  return std::strftime(text, sizeof text, format, &utc) > 0 ? text : "";
}

}  // namespace

std::string IsoTime(Millis at) { return UtcText(at, "%Y-%m-%dT%H:%M:%SZ"); }

std::string DateText(Millis at) { return UtcText(at, "%Y-%m-%d %H:%M UTC"); }

std::string BoardPage(const std::vector<BoardRow>& rows, bool gamePage) {
  std::string body = Nav() + "<header>\n<h1>The world TOP 100</h1>\n"
                     "<p>Every score here was played: the board takes a score only as a recording of the session, plays "
                     "it back itself, bus cycle for bus cycle, and enters what its own playback saved.</p>\n";
  if (gamePage) body += "<p><a class=\"play\" href=\"/play/\">Play for the world TOP 100</a></p>\n";
  body += "</header>\n";
  // The categories in order: sessions the board gave first.
  std::map<std::string, std::vector<BoardRow>> byCategory;
  // The map sorts its keys by text; this list keeps the order in which categories first appear in
  // the rows.
  std::vector<std::string> order;
  for (const BoardRow& r : rows) {
    // Must come before the next line, whose operator[] creates the key.
    if (!byCategory.count(r.category)) order.push_back(r.category);
    byCategory[r.category].push_back(r);
  }
  if (order.empty()) body += "<p class=\"empty\">No entries yet.</p>\n";
  for (const std::string& c : order) {
    body += "<section class=\"category\" data-category=\"" + Html(c) + "\">\n<h2>" + Html(CategoryTitle(c)) + "</h2>\n" +
            TableHead(false) + EntryRows(byCategory[c], false) + "</tbody>\n</table>\n</section>\n";
  }
  body += "<p class=\"legend\">&#9873; marked for a person to look at (input that looks machine-made); "
          "&#8800; no longer plays back alike on a later build of the game.</p>\n";
  return Page("Vaskaro: the world TOP 100", body);
}

std::string RecordingPage(const RecordingInfo& r, bool player) {
  const std::string id = std::to_string(r.id);
  std::string body = Nav() + "<h1>Recording " + id + "</h1>\n";
  // A hidden reason that is present hides the recording even if its text is empty. The player, the
  // download link and the script depend on this; the state, entries and log are shown regardless.
  const bool shown = r.state == State::kVerified && !r.hiddenReason;
  if (shown && player) {
    body += "<div id=\"playback\">\n<canvas id=\"screen\" data-recording=\"/api/v1/recordings/" + id +
            "/file\" aria-label=\"The recording played back\"></canvas>\n"
            "<p class=\"keys\">Played back by the game itself, in real time: Space pauses, Right plays at 4x.</p>\n"
            "<p id=\"result\" aria-live=\"polite\"></p>\n</div>\n";
  }
  body += "<dl class=\"recording\">\n";
  body += "<dt>State</dt><dd class=\"state\">" + Html(StateName(r.state)) + (r.reason.empty() ? "" : ": " + Html(r.reason)) + "</dd>\n";
  if (r.hiddenReason) body += "<dt>Hidden</dt><dd>" + Html(*r.hiddenReason) + "</dd>\n";
  body += "<dt>Entries</dt><dd>";
  if (r.entries.empty()) body += r.state == State::kVerified ? "no new TOP 10 entry" : "none";
  for (std::size_t i = 0; i < r.entries.size(); ++i) {
    body += (i ? ", " : "") + std::string("<span class=\"entry\"><a href=\"/name/") + UrlComponent(r.entries[i].name) + "\">" +
            Html(r.entries[i].name) + "</a> " + std::to_string(r.entries[i].score) + "</span>";
  }
  body += "</dd>\n<dt>Category</dt><dd>" + Html(CategoryTitle(CategoryName(r.pc, r.kind))) + "</dd>\n";
  body += "<dt>Received</dt><dd>" + Html(DateText(r.receivedAt)) + "</dd>\n";
  char length[64];
  // Nanoseconds to seconds with one decimal: 83460000000 reads "83.5 s". The cast makes the count
  // match %llu.
  std::snprintf(length, sizeof length, "%.1f s of machine time, %llu events, started at ", static_cast<double>(r.machineNs) / 1e9,
                static_cast<unsigned long long>(r.events));
  body += "<dt>Length</dt><dd>" + Html(length) + TimeOfDay(r.startHundredths) + "</dd>\n";
  if (!r.flags.empty()) {
    body += "<dt>Flags</dt><dd>";
    for (const std::string& f : r.flags) body += "<span class=\"flag\">&#9873; " + Html(f) + "</span> ";
    body += "</dd>\n";
  }
  for (const Result& x : r.results) {
    body += "<dt>On " + Html(x.build) + "</dt><dd>" + Html(x.outcome) + (x.reason.empty() ? "" : ": " + Html(x.reason)) + "</dd>\n";
  }
  body += "</dl>\n";
  if (shown) {
    body += "<p><a id=\"download\" href=\"/api/v1/recordings/" + id + "/file\" download=\"vaskaro-" + id +
            ".replay\">Download the recording</a> (<code>vaskaro-replay FILE</code> plays it on the desktop)</p>\n";
  }
  body += "<h2>What happened</h2>\n<ol class=\"log\">\n";
  for (const LogEntry& l : r.log) {
    body += "<li><time>" + Html(DateText(l.at)) + "</time> " + Html(l.event) + (l.detail.empty() ? "" : ": " + Html(l.detail)) + "</li>\n";
  }
  body += "</ol>\n";
  // Comes after the markup so that the canvas already exists when the script runs, and under the
  // same condition as the canvas.
  if (shown && player) body += "<script src=\"/play/replay.js\"></script>\n";
  return Page("Vaskaro: recording " + id, body);
}

std::string NamePage(const std::string& name, const std::vector<BoardRow>& rows) {
  std::string body = Nav() + "<h1>" + Html(name) + "</h1>\n";
  if (rows.empty()) {
    body += "<p class=\"empty\">No entries of this name.</p>\n";
  } else {
    const std::string table = TableHead(true) + EntryRows(rows, true);
    body += table + "</tbody>\n</table>\n";
  }
  // The name goes in raw because Page escapes the title.
  return Page("Vaskaro: " + name, body);
}

// Takes plain text, not markup: it is escaped here.
std::string NotFoundPage(const std::string& what) {
  return Page("Vaskaro: not found", Nav() + "<h1>Not found</h1>\n<p>" + Html(what) + "</p>\n");
}

}  // namespace board

#include "options/presets.h"

#include <cstdio>

namespace hushcut_tool {
namespace {

option_setting on(const char *key) { return {key, true, 1}; }
option_setting seconds(const char *key, double value) { return {key, false, value}; }

std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

} // namespace

const std::vector<option_setting> &tool_defaults() {
  // Speech is found on the level above 200 Hz, which rumble, hum and brown noise barely reach, and
  // under a loud bed enters as near the threshold as the bed's own spread allows, so that soft
  // speech is no pause; a pause splits when it is long for this recording, and each chapter
  // beside it takes two fifths of it: an end that the threshold places early (a voice fading
  // into the room, or into noise) drops no speech.
  static const std::vector<option_setting> settings = {
      on("threshold_auto"), on("keep_short"), on("steady_pauses"),        on("noise_entry"),
      on("speech_band"),    on("pause_auto"), seconds("pause_share", 0.4)};
  return settings;
}

const std::vector<preset> &presets() {
  // Pauses that a listener hears as a break in each kind of recording: a reader's page turn is
  // long, a lecturer's thinking pause longer still; a speech recogniser wants short pieces cut
  // where nobody speaks.
  static const std::vector<preset> all = {
      // The clearly longest pauses are the chapter breaks a reader leaves, whatever lengths
      // they give; the cut in each leaves the room tone that check --rules audiobook asks for,
      // 0.5-1 s at a file's head and 1-5 s at its tail.
      {"audiobook",
       "chapters at the clearly longest pauses of 2 s or more, with room tone for delivery",
       {seconds("target_chapter_s", 900), on("longer_pauses_first"), seconds("min_pause_s", 2),
        seconds("min_chapter_s", 60), seconds("head_room_s", 0.75), seconds("tail_room_s", 1),
        on("contiguous")}},
      {"podcast",
       "segments at pauses of 1.5 s or more, none under a minute",
       {seconds("min_pause_s", 1.5), seconds("min_chapter_s", 60), on("contiguous")}},
      {"lecture",
       "sections of about 10 minutes at pauses of 3 s or more",
       {seconds("target_chapter_s", 600), seconds("min_pause_s", 3), seconds("min_chapter_s", 120),
        on("contiguous")}},
      // A recogniser works best on pieces near its window, so short stretches of speech join
      // until the next would pass it.
      {"asr",
       "pieces of 30 s at most for speech recognition, filled towards it, cut inside pauses",
       {seconds("max_chapter_s", 30), on("cut_at_pauses"), on("contiguous"),
        seconds("padding_s", 0.1), seconds("min_pause_s", 0.5), seconds("min_chapter_s", 1),
        on("fill_chapters"), seconds("pause_share", 0), on("quiet_cuts")}},
  };
  return all;
}

std::vector<std::string> preset_names() {
  std::vector<std::string> names;
  for (const preset &p : presets())
    names.push_back(p.name);
  return names;
}

const preset *find_preset(const std::string &name) {
  for (const preset &p : presets())
    if (name == p.name) return &p;
  return nullptr;
}

std::string describe_settings(const std::vector<option_setting> &settings) {
  std::string out;
  for (const option_setting &s : settings) {
    out += out.empty() ? "" : " ";
    out += std::string(s.key) + "=" +
           (s.is_bool ? (s.number != 0 ? "true" : "false") : number_text(s.number));
  }
  return out;
}

std::string presets_help() {
  std::string out = "Defaults: " + describe_settings(tool_defaults()) +
                    "\n  (the threshold measured from each recording, on its level above 200 Hz; "
                    "short speech\n  joined to its neighbour rather than dropped; pauses that "
                    "flicker around the\n  threshold still closed; the shortest pause that "
                    "splits taken from the\n  recording's own; each chapter padded into two "
                    "fifths of the pause beside it).\n  --threshold-db fixes the threshold "
                    "(threshold_auto=false); --classic gives the\n  library's plain defaults, "
                    "with --min-silence as quiet beyond the padding.\n"
                    "Presets (on top of the defaults; --options and flags override them):\n";
  const std::string indent(13, ' ');
  for (const preset &p : presets()) {
    std::string name = p.name, line = indent;
    out += "  " + name + std::string(indent.size() - 2 - name.size(), ' ') + p.purpose + ":\n";
    // The settings wrapped to the width of the rest of the help.
    for (const option_setting &s : p.settings) {
      std::string item = describe_settings({s});
      if (line.size() > indent.size() && line.size() + 1 + item.size() > 88) {
        out += line + "\n";
        line = indent;
      }
      line += (line.size() > indent.size() ? " " : "") + item;
    }
    out += line + "\n";
  }
  return out;
}

} // namespace hushcut_tool

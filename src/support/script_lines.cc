#include "support/script_lines.h"

#include <algorithm>
#include <stdexcept>

namespace zolmo {

void ScriptText::import_once(std::string_view line) {
  if (std::find(imported_.begin(), imported_.end(), line) != imported_.end()) return;
  // Renderers ask for their imports before they write anything long, so the beginning of
  // their line is still here.
  if (line_start_ == kHandedOn) throw std::logic_error("an import asked for after its line was handed on");
  imported_.push_back(line);
  std::string import(line);
  import += '\n';
  text_.insert(line_start_, import);
}

ScriptLines::ScriptLines(std::initializer_list<std::string> lines) { *this = lines; }

ScriptLines& ScriptLines::operator=(std::initializer_list<std::string> lines) {
  clear();
  for (const std::string& line : lines) push_back(line);
  return *this;
}

void ScriptLines::push_back(std::string line) { lines_.push_back({std::move(line), nullptr, 0}); }

void ScriptLines::push_rendered(Renderer render, int group) { lines_.push_back({std::string(), std::move(render), group}); }

void ScriptLines::erase_group(int group) {
  std::erase_if(lines_, [group](const Line& line) { return line.group == group; });
}

void ScriptLines::clear() { std::vector<Line>().swap(lines_); }

std::string ScriptLines::operator[](std::size_t i) const {
  std::string text;
  ScriptText out(text);
  append(out, lines_.at(i));
  return text;
}

void ScriptLines::append(ScriptText& out, const Line& line) const {
  if (line.render)
    line.render(out);
  else
    out.append_in_chunks(line.text);
}

void ScriptLines::write(std::string& out, const Flush& flush, ListValues* lists, std::size_t compact_from) const {
  ScriptText text(out, flush ? &flush : nullptr, lists, compact_from);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) text += '\n';
    text.begin_line();
    append(text, lines_[i]);
    text.checkpoint();
  }
  if (flush) flush(out);
}

}  // namespace zolmo

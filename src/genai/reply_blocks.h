// Reading a model's reply: the Zolmo model and data it proposes, in fenced blocks marked
// "zolmo" and "zolmo-data" as the system prompt asks, and the prose around them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zolmo::genai {

struct ReplyBlocks {
  std::optional<std::string> model;  // the last model block; absent when there is none
  std::optional<std::string> data;   // the last data block
  std::string prose;                 // the reply without its model and data blocks
};

// Model blocks are marked "zolmo" (also "opl" or "mod"), data blocks "zolmo-data" (also
// "dat" or "opl-data"); with no marked model block, the first unmarked block is the model.
// Blocks marked with another language are prose. A block left open at the end of the reply
// (a reply cut short) runs to its end.
ReplyBlocks split_reply(std::string_view reply);

}  // namespace zolmo::genai

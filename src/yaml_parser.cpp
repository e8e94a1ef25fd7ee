/*
 * Ties the life of libyaml's parser to the object that holds it, and turns the error a parse
 * stopped with into the message to report.
 */
#include "yaml_parser.h"

#include "report.h"

namespace hw {

Parser::Parser() : ready(yaml_parser_initialize(&parser) != 0) {
  if (!ready) {
    outOfMemory();
  }
}

Parser::Parser(std::string_view bytes) : Parser() {
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size());
}

Parser::~Parser() {
  if (ready) {
    yaml_parser_delete(&parser);
  }
}

std::string syntaxError(const yaml_parser_t& p) {
  if (p.error == YAML_MEMORY_ERROR) {
    outOfMemory();
  }
  std::string problem = p.problem != nullptr ? p.problem : "out of memory";
  if (p.error == YAML_SCANNER_ERROR || p.error == YAML_PARSER_ERROR) {
    return "yaml: line " + std::to_string(p.problem_mark.line + 1) + ": " + problem;
  }
  return "yaml: " + problem;
}

} // namespace hw

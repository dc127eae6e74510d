#include "core/query/logical.hpp"

namespace orvandel::core {

std::optional<LogicalOp> logical_op(std::string_view name) {
  if (name == "$or") return LogicalOp::Or;
  if (name == "$and") return LogicalOp::And;
  if (name == "$nor") return LogicalOp::Nor;
  return std::nullopt;
}

MatchResult match_logical(LogicalOp op, const Value& operand,
                          absl::FunctionRef<MatchResult(const Document&)> sub_filter) {
  const Array* elements = operand.as_array();
  if (!elements) return MatchResult::Unsupported;
  for (const Value& element : *elements) {
    const Document* filter = element.as_document();
    if (!filter) return MatchResult::Unsupported;
    const MatchResult r = sub_filter(*filter);
    if (r == MatchResult::Unsupported) return r;
    switch (op) {
      case LogicalOp::Or:
        if (r == MatchResult::Match) return MatchResult::Match;
        break;
      case LogicalOp::And:
        if (r == MatchResult::NoMatch) return MatchResult::NoMatch;
        break;
      case LogicalOp::Nor:
        if (r == MatchResult::Match) return MatchResult::NoMatch;
        break;
    }
  }
  return op == LogicalOp::Or ? MatchResult::NoMatch : MatchResult::Match;
}

}  // namespace orvandel::core

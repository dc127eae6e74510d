#include "storage/common/may_block.hpp"

namespace orvandel::storage {
namespace {

class IgnoredBlocking final : public MayBlockHook {
 public:
  void before_blocking() override {}
};

}  // namespace

MayBlockHook& ignore_blocking() {
  // Stateless: every caller may share it.
  static IgnoredBlocking hook;
  return hook;
}

}  // namespace orvandel::storage

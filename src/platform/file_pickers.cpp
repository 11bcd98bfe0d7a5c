/*
 * Supplies one shared FilePickers that shows no dialog and answers each pick with nullopt before
 * returning.
 */
#include "src/platform/file_pickers.h"

namespace tvq::platform {
namespace {

class NoFilePickers final : public FilePickers {
 public:
  void pick(PickRequest, PickAnswer answer) override { answer.answer(std::nullopt); }
};

}  // namespace

FilePickers& no_file_pickers() {
  static NoFilePickers pickers;
  return pickers;
}

}  // namespace tvq::platform

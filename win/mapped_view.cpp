#include "win/mapped_view.h"

namespace win {

bool MappedView::Map(DWORD access) {
  MappingAndView held = held_.Get();
  if (held.mapping == nullptr || held.view != nullptr) return held.view != nullptr;
  void* view = MapViewOfFile(held.mapping, access, 0, 0, 0);
  if (view == nullptr) return false;
  held = held_.Release();
  held.view = view;
  held_.Reset(held);
  return true;
}

std::size_t MappedView::RegionSize() const {
  if (View() == nullptr) return 0;
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(View(), &info, sizeof info) == 0) return 0;
  return info.RegionSize;
}

}  // namespace win

// The items of a list pin, read from its extra text: "a,b,c" (values are the
// positions), "Off, On" (blanks after commas are not part of the labels),
// "0,1/4=1,1/2=2" (label=value items) and "range:lo,hi" (whole numbers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace modhost {

class ListItems {
 public:
  struct Item {
    std::string label;
    int32_t value;
  };

  explicit ListItems(const std::string& extraText);

  // The value of the item with this label; a label that differs only in
  // letter case is accepted when no other item matches it so.
  std::optional<int32_t> Find(const std::string& text) const;
  // The labels, comma-separated, for messages ("Off, On, Alternating" or
  // "0 to 7").
  std::string LabelsText() const;
  // The items in their order; none for a range.
  const std::vector<Item>& Items() const { return items; }
  // The smallest and largest value: the range's bounds, or the items' (0
  // and 0 when there are none).
  int32_t Lowest() const;
  int32_t Highest() const;

 private:
  std::vector<Item> items;  // none for a range
  bool isRange = false;
  int32_t low = 0;
  int32_t high = -1;
};

}  // namespace modhost

// Compile-time ordering of the tables made from the settings list: the list
// runs in --help order, while the command lookup bisects by name and getopt
// wants the option rows in name order.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// ROWS ordered bytewise by the name NAME_OF gives each; rows with equal
// names keep their order.
template <typename T, size_t N, typename NameOf>
constexpr std::array<T, N> sorted_by_name(std::array<T, N> rows, NameOf name_of) {
  for (size_t i = 1; i < N; ++i) {
    T row = rows[i];
    size_t j = i;
    for (; j > 0 && std::string_view(name_of(row)) < std::string_view(name_of(rows[j - 1])); --j)
      rows[j] = rows[j - 1];
    rows[j] = row;
  }
  return rows;
}

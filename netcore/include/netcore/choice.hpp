// One of several alternatives, held by the records whose JSON form is a tagged
// choice and by CoreError.
#pragma once

#include <variant>

namespace netcore {

// A std::variant that also answers is<V>() and get<V>(). Deriving keeps the
// records that hold one aggregates (a base class with these helpers would not),
// and std::visit, std::get and == take it as the variant it is.
template <class... Alternatives>
struct Choice : std::variant<Alternatives...> {
  using std::variant<Alternatives...>::variant;
  using std::variant<Alternatives...>::operator=;

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(*this);
  }
  // The alternative V, or null when another one is held.
  template <class V>
  const V* get() const {
    return std::get_if<V>(this);
  }
};

}  // namespace netcore

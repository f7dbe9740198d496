// The tagged union behind every message set of the local channels.
#pragma once

#include <any>
#include <concepts>
#include <utility>

namespace kelvoran::ipc {

template <class... Types>
struct TypeList {
    template <class T>
    static constexpr bool CONTAINS = (std::same_as<T, Types> || ...);
};

template <class T, class Set>
concept MemberOf = Set::Members::template CONTAINS<T>;

/// Holds one of the types that `Set` declares and lists as `Set::Members`.
///
/// The member is boxed rather than kept in a std::variant: these sets have dozens of members and are included all
/// over the host, and this way a file pays only for the members it touches.
template <class Set>
class OneOf : public Set {
public:
    template <MemberOf<Set> T>
    OneOf(T member) : member_(std::move(member)) {}

    /// The member if it is a `T`, else null.
    template <MemberOf<Set> T>
    T* get_if() {
        return std::any_cast<T>(&member_);
    }

    template <MemberOf<Set> T>
    const T* get_if() const {
        return std::any_cast<T>(&member_);
    }

    template <MemberOf<Set> T>
    bool is() const {
        return get_if<T>() != nullptr;
    }

    /// Calls `visitor` with a reference to the member. Every call it can make must return the same type.
    template <class Visitor>
    decltype(auto) visit(Visitor&& visitor) {
        return visit_among(*this, visitor, typename Set::Members{});
    }

    template <class Visitor>
    decltype(auto) visit(Visitor&& visitor) const {
        return visit_among(*this, visitor, typename Set::Members{});
    }

private:
    template <class Self, class Visitor, class First, class... Rest>
    static decltype(auto) visit_among(Self& self, Visitor& visitor, TypeList<First, Rest...>) {
        if constexpr (sizeof...(Rest) > 0) {
            if (!self.template is<First>()) return visit_among(self, visitor, TypeList<Rest...>{});
        }
        return visitor(*self.template get_if<First>());
    }

    std::any member_;
};

}  // namespace kelvoran::ipc

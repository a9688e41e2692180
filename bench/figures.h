// Figures as plain structs, one per measurement, so that a row names the member it shows and a
// misspelt name does not compile. A struct that crosses processes lists its members in Tie(),
// the order in which they are written on one line of numbers (a list as its length, then its
// values). Plain C++, shared by the Linux benchmark and the Windows one.
#pragma once

#include "bench/table.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace bench {

template <class Figures>
std::string ToLine(Figures figures)
{
    std::ostringstream out;
    out.precision(9);
    auto write = [&]<class Member>(const Member& member) {
        if constexpr (std::is_same_v<Member, double>) {
            out << member << ' ';
        } else {
            out << member.size() << ' ';
            for (const double value : member)
                out << value << ' ';
        }
    };
    std::apply([&](const auto&... member) { (write(member), ...); }, figures.Tie());
    return out.str();
}

// The figures of a line ToLine wrote; nothing when it is short or not numbers.
template <class Figures>
std::optional<Figures> FromLine(const std::string& line)
{
    Figures figures{};
    std::istringstream in(line);
    auto read = [&]<class Member>(Member& member) {
        if constexpr (std::is_same_v<Member, double>) {
            return static_cast<bool>(in >> member);
        } else {
            std::size_t count = 0;
            for (in >> count; in && member.size() < count;)
                if (double value = 0; in >> value)
                    member.push_back(value);
            return static_cast<bool>(in);
        }
    };
    const bool complete = std::apply([&](auto&... member) { return (read(member) && ...); }, figures.Tie());
    return complete ? std::optional<Figures>(figures) : std::nullopt;
}

// A member of a figures struct, for the helpers that read one member across rounds.
template <class Class, class T = double>
using Member = T Class::*;

template <class To, class From, std::size_t... I>
void AppendEach(To& to, const From& from, std::index_sequence<I...>)
{
    (std::get<I>(to).insert(std::get<I>(to).end(), std::get<I>(from).begin(), std::get<I>(from).end()), ...);
}

// Adds the lists of `more` to those of `into`, member by member: several rounds together.
template <class Figures>
void AppendAll(Figures& into, Figures more)
{
    auto to = into.Tie();
    AppendEach(to, more.Tie(), std::make_index_sequence<std::tuple_size_v<decltype(to)>>{});
}

// The measurements of one kind, round by round; nothing for a round that failed.
template <class Figures>
struct Series {
    std::vector<std::optional<Figures>> rounds;

    void Add(const std::optional<Figures>& figures) { rounds.push_back(figures); }
    int Failed() const { return static_cast<int>(std::count(rounds.begin(), rounds.end(), std::nullopt)); }
    // The median and range of one member over the rounds.
    std::optional<Summary> Get(Member<Figures> member) const
    {
        std::vector<double> values;
        for (const auto& figures : rounds)
            if (figures)
                values.push_back(*figures.*member);
        return Summarize(std::move(values));
    }
};

// The two sides of a pair, round by round.
template <class Player, class Bare = Player>
struct Pairs {
    Series<Player> player;
    Series<Bare> bare;

    int Failed() const { return player.Failed() + bare.Failed(); }
    // Each round's own ratio player / bare, where both sides gave figures: a pair measured on the
    // same target at nearly the same moment, which a loaded machine disturbs less than either
    // figure alone.
    std::optional<Summary> Ratio(Member<Player> first, Member<Bare> second) const
    {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < player.rounds.size() && i < bare.rounds.size(); ++i) {
            const auto& a = player.rounds[i];
            const auto& b = bare.rounds[i];
            if (a && b && *b.*second > 0)
                ratios.push_back(*a.*first / *b.*second);
        }
        return Summarize(std::move(ratios));
    }
};

// Sides alternate: the one that goes first changes from round to round.
inline void Alternate(int round, const std::function<void()>& a, const std::function<void()>& b)
{
    (round % 2 == 0 ? a : b)();
    (round % 2 == 0 ? b : a)();
}

// One round of a pair: both sides, in the round's order.
template <class Player, class Bare>
void Pair(Pairs<Player, Bare>& pairs, int round,
    const std::type_identity_t<std::function<std::optional<Player>()>>& player,
    const std::type_identity_t<std::function<std::optional<Bare>()>>& bare)
{
    const auto first = [&] { pairs.player.Add(player()); };
    Alternate(round, first, [&] { pairs.bare.Add(bare()); });
}

} // namespace bench

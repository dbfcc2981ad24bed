#pragma once
// What pages may cost the server at once, across every connection: a few
// pages decoding, and a fixed total of page bytes decoding or waiting to be
// taken by their readers. A page that finds no room waits briefly, smallest
// first, and is then turned away; while pages wait, a reader far behind the
// pace any browser keeps gives way. Loop thread only: nothing here locks.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>

namespace qm {

class PageGate {
 public:
  struct Limits {
    std::size_t decoding = 1;
    std::uint64_t held_bytes = 0;
    // How long a page may wait for room before it is turned away.
    std::chrono::milliseconds wait{0};
    // While pages wait, a reader that after `grace` has taken less than
    // `pace` bytes a second since its page was ready is dropped.
    std::chrono::milliseconds grace{0};
    std::uint64_t pace = 0;
  };
  using Id = std::uint64_t;
  // How the gate sees a page being written: the bytes its reader has taken,
  // and how to let the reader go (its connection then releases the page).
  struct Writer {
    std::function<std::uint64_t()> taken;
    std::function<void()> drop;
  };

  PageGate(boost::asio::io_context& io, Limits limits);

  // Asks for a decode slot and `bytes` of room (at most the whole budget).
  // `start` runs once both are there, perhaps before this returns; `refuse`
  // once the wait has run out. Exactly one of them runs, unless the page is
  // released or the gate closed first.
  Id ask(std::uint64_t bytes, std::function<void()> start, std::function<void()> refuse);
  // The page is decoded into `bytes`: its slot is free, and it holds those
  // bytes while `writer` writes them.
  void decoded(Id id, std::uint64_t bytes, Writer writer);
  // Written, dropped or given up: its bytes, slot or place in line are free.
  void release(Id id);
  // Forgets every page, calling nothing: the server is stopping.
  void close();

  std::uint64_t heldBytes() const { return held_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    Id id;
    std::uint64_t bytes;
    Clock::time_point since;
    std::function<void()> start;
    std::function<void()> refuse;
  };
  struct Admitted {
    std::uint64_t bytes;
    bool decoding = true;
    Clock::time_point ready{};
    Writer writer{};
    bool dropped = false;
  };

  // Starts the waiting pages that fit, smallest first.
  void pump();
  // Drops the readers behind the pace, so that their bytes come free.
  void makeRoom();
  void armTimer();
  void expire();

  Limits limits_;
  boost::asio::steady_timer timer_;
  bool armed_ = false;
  Id next_ = 1;
  std::size_t decoding_ = 0;
  std::uint64_t held_ = 0;
  std::list<Waiting> waiting_;  // oldest first
  std::map<Id, Admitted> admitted_;
};

// The limits the server runs with, `decoding` pages decoded at once.
PageGate::Limits pageLimits(std::size_t decoding);
// How long a reader has to take a page of `bytes`, whatever its pace.
std::chrono::seconds pageWriteDeadline(std::uint64_t bytes);

}  // namespace qm

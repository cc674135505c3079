// Shared pieces of the crdt benchmarks: traces, the generated contract and the heap counter.
#pragma once
#include <ov_crdt/crdt.hpp>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace ov_crdt::bench {

struct Patch { std::size_t pos, del; std::string ins; };
struct Trace { std::string name, start, end; std::vector<Patch> patches; };
const Trace& trace(const std::string& file);  // loaded once; aborts the bench when missing

// Replays a trace with one commit per patch; returns false when the final text is wrong.
bool replay(Doc& doc, const Trace& t);

// The 300-page contract (seeded): content from one peer, then history atoms from three others.
struct Contract { Doc doc; Frontiers mid; };
Contract make_contract(std::size_t history_atoms);

// Live heap and allocation counters (global operator new/delete in this binary).
std::size_t heap_now();
std::size_t heap_peak();
void heap_reset_peak();
std::size_t heap_allocations();  // operator new calls so far

}  // namespace ov_crdt::bench

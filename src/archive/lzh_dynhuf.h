// The adaptive Huffman coding of the LHarc-era methods: a tree of literal/length codes whose
// shape follows the symbol counts, and for -lh2- a position tree that grows a leaf every 64
// decoded bytes. Nodes are kept in order of decreasing count (sibling property); runs of equal
// counts form blocks so that an increment swaps a node with its block's leader in one step.
#pragma once

#include <cstdint>

#include "archive/lzh_bits.h"

class DynHuff {
 public:
  // n_codes literal/length codes; the last one takes 8 extra bits when the codes cannot reach
  // the longest match on their own.
  void start_c(unsigned n_codes, unsigned max_match);
  // The growing position tree for a window of 1 << dicbit bytes.
  void start_p(unsigned dicbit);

  unsigned decode_c(BitReader& in);
  // The upper position bits come from the tree, the low 6 bits as they are. `decoded` is the
  // count of bytes the member has produced so far.
  unsigned decode_p(BitReader& in, uint32_t decoded);

 private:
  static constexpr int kCodes = 314;              // room for the largest code set
  static constexpr int kTreeC = kCodes * 2;
  static constexpr int kTreeP = 128 * 2;
  static constexpr int kTree = kTreeC + kTreeP;
  static constexpr int kRootC = 0;
  static constexpr int kRootP = kTreeC;

  void update_c(int sym);
  void update_p(int sym);
  int swap_inc(int p);
  void reconst(int start, int end);
  void make_new_node(int sym);
  int take_block();
  void give_block(int b);

  int n_max_ = 0;
  int n1_ = 0;      // the code that takes extra bits
  int avail_ = 0;
  int most_p_ = 0;  // last node of the position tree
  uint32_t total_p_ = 0;
  uint32_t nn_ = 0;
  uint32_t next_count_ = 0;

  // One slot past the last node is read by the block test; keep it in bounds and never a block.
  uint16_t freq_[kTree + 1];
  int16_t child_[kTree + 1];  // > 0: index of the second child (the first is one below); ~sym: a leaf
  int16_t parent_[kTree + 1];
  int16_t block_[kTree + 1];
  int16_t edge_[kTree + 1];   // leader (lowest index) of each block
  int16_t stock_[kTree + 1];  // free block numbers
  int16_t s_node_[kTree / 2 + 1];  // node of each symbol
};

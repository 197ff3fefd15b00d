/*
 * Decodes a symbol by walking from a root down to a leaf, then raises the counts on the way back
 * up, which reshapes the tree for the next symbol. Both trees share the same arrays,
 * literal/length nodes from kRootC and position nodes from kRootP, and one stock of block numbers.
 * start_c clears all of that, so it has to run before start_p. When a tree's total reaches 0x8000,
 * reconst halves its counts and rebuilds it.
 */
#include "archive/lzh_dynhuf.h"

#include <cstring>

#include "support/trap.h"

namespace {
constexpr unsigned kThreshold = 3;
}

int DynHuff::take_block() {
  if (avail_ < 0 || avail_ >= kTree) TRAP(err_archive_broken);
  return stock_[avail_++];
}

void DynHuff::give_block(int b) {
  if (avail_ <= 0) TRAP(err_archive_broken);
  stock_[--avail_] = static_cast<int16_t>(b);
}

void DynHuff::start_c(unsigned n_codes, unsigned max_match) {
  std::memset(freq_, 0, sizeof freq_);
  std::memset(child_, 0, sizeof child_);
  std::memset(parent_, 0, sizeof parent_);
  std::memset(block_, 0, sizeof block_);
  std::memset(edge_, 0, sizeof edge_);
  std::memset(s_node_, 0, sizeof s_node_);
  for (int i = 0; i <= kTree; i++) stock_[i] = static_cast<int16_t>(i);

  n_max_ = static_cast<int>(n_codes);
  // Length codes need 256 + max_match - 2 symbols. For 314 codes and a match of 60 that is 314, so
  // n1_ becomes 512, which no symbol equals; for 286 and 256 it is 510, so symbol 285 takes the
  // extra bits.
  n1_ = n_codes >= 256 + max_match - kThreshold + 1 ? 512 : n_max_ - 1;
  int i, j;
  for (i = 0, j = n_max_ * 2 - 2; i < n_max_; i++, j--) {
    freq_[j] = 1;
    child_[j] = static_cast<int16_t>(~i);
    s_node_[i] = static_cast<int16_t>(j);
    block_[j] = 1;
  }
  // Block 1 holds the leaves. Block 0 is never handed out, so the zero entry past a tree's last
  // node matches no block in use.
  avail_ = 2;
  edge_[1] = static_cast<int16_t>(n_max_ - 1);
  i = n_max_ * 2 - 2;
  while (j >= 0) {
    unsigned f = freq_[j] = static_cast<uint16_t>(freq_[i] + freq_[i - 1]);
    child_[j] = static_cast<int16_t>(i);
    parent_[i] = parent_[i - 1] = static_cast<int16_t>(j);
    if (f == freq_[j + 1]) {
      block_[j] = block_[j + 1];
    } else {
      block_[j] = static_cast<int16_t>(take_block());
    }
    edge_[block_[j]] = static_cast<int16_t>(j);
    i -= 2;
    j--;
  }
}

void DynHuff::start_p(unsigned dicbit) {
  freq_[kRootP] = 1;
  child_[kRootP] = static_cast<int16_t>(~kCodes);
  s_node_[kCodes] = kRootP;
  block_[kRootP] = static_cast<int16_t>(take_block());
  edge_[block_[kRootP]] = kRootP;
  most_p_ = kRootP;
  total_p_ = 0;
  nn_ = 1u << dicbit;
  next_count_ = 64;
}

// Swapping the children is enough, since both nodes have the same count. The leader can then grow
// without breaking the order, because the node before it has a higher count. The result is the
// parent of the place incremented, where the caller climbs next.
int DynHuff::swap_inc(int p) {
  int b = block_[p];
  int q = edge_[b];
  if (q != p) {
    // Exchange p with its block's leader, then increment there.
    int r = child_[p], s = child_[q];
    child_[p] = static_cast<int16_t>(s);
    child_[q] = static_cast<int16_t>(r);
    if (r >= 0) {
      parent_[r] = parent_[r - 1] = static_cast<int16_t>(q);
    } else {
      s_node_[~r] = static_cast<int16_t>(q);
    }
    if (s >= 0) {
      parent_[s] = parent_[s - 1] = static_cast<int16_t>(p);
    } else {
      s_node_[~s] = static_cast<int16_t>(p);
    }
    p = q;
  } else if (b != block_[p + 1]) {
    // p is alone in its block: it keeps the block unless it joins the one before.
    if (++freq_[p] == freq_[p - 1]) {
      give_block(b);
      block_[p] = block_[p - 1];
    }
    return parent_[p];
  }
  edge_[b]++;
  if (++freq_[p] == freq_[p - 1]) {
    block_[p] = block_[p - 1];
  } else {
    block_[p] = static_cast<int16_t>(take_block());
    edge_[block_[p]] = static_cast<int16_t>(p);
  }
  return parent_[p];
}

void DynHuff::reconst(int start, int end) {
  int i, j, k, l, b = 0;
  // Gather the leaves with halved counts; release every block.
  for (i = j = start; i < end; i++) {
    if ((k = child_[i]) < 0) {
      // Rounding up keeps a used leaf above zero: 5 becomes 3 and 1 stays 1.
      freq_[j] = static_cast<uint16_t>((freq_[i] + 1) / 2);
      child_[j] = static_cast<int16_t>(k);
      j++;
    }
    if (edge_[b = block_[i]] == i) give_block(b);
  }
  // Rebuild from the end: pair the two lowest nodes, insert their parent by count.
  j--;
  i = end - 1;
  l = end - 2;
  // Slots after i are final, and those up to j are leaves still to place. l is the first node of
  // the next pair; their parent goes ahead of leaves with an equal or lower count.
  while (i >= start) {
    while (i >= l) {
      if (j < start) TRAP(err_archive_broken);
      freq_[i] = freq_[j];
      child_[i] = child_[j];
      i--;
      j--;
    }
    unsigned f = freq_[l] + freq_[l + 1];
    for (k = start; k < end && f < freq_[k]; k++) {
    }
    while (j >= k) {
      freq_[i] = freq_[j];
      child_[i] = child_[j];
      i--;
      j--;
    }
    freq_[i] = static_cast<uint16_t>(f);
    child_[i] = static_cast<int16_t>(l + 1);
    i--;
    l -= 2;
  }
  unsigned f = 0;
  for (i = start; i < end; i++) {
    if ((j = child_[i]) < 0) {
      s_node_[~j] = static_cast<int16_t>(i);
    } else {
      parent_[j] = parent_[j - 1] = static_cast<int16_t>(i);
    }
    unsigned g = freq_[i];
    if (g == f && i != start) {
      block_[i] = static_cast<int16_t>(b);
    } else {
      b = block_[i] = static_cast<int16_t>(take_block());
      edge_[b] = static_cast<int16_t>(i);
      f = g;
    }
  }
}

void DynHuff::update_c(int sym) {
  if (freq_[kRootC] == 0x8000) reconst(0, n_max_ * 2 - 1);
  // Counting the root first keeps it above either child's new count, so swap_inc never merges a
  // child into the root's block.
  freq_[kRootC]++;
  int q = s_node_[sym];
  do {
    q = swap_inc(q);
  } while (q != kRootC);
}

void DynHuff::update_p(int sym) {
  if (total_p_ == 0x8000) {
    reconst(kRootP, most_p_ + 1);
    // The root's own count is a barrier that no child reaches, so the real sum is kept in
    // total_p_.
    total_p_ = freq_[kRootP];
    freq_[kRootP] = 0xFFFF;
  }
  int q = s_node_[sym + kCodes];
  while (q != kRootP) q = swap_inc(q);
  total_p_++;
}

// Splits the last leaf: its old symbol moves to r and the new one starts at q with count 0, so the
// sums above still hold until update_p counts it.
void DynHuff::make_new_node(int sym) {
  if (most_p_ + 2 > kTree - 1) TRAP(err_archive_broken);
  int r = most_p_ + 1, q = r + 1;
  if (child_[most_p_] >= 0) TRAP(err_archive_broken);  // the last node is always a leaf
  child_[r] = child_[most_p_];
  s_node_[~child_[r]] = static_cast<int16_t>(r);
  child_[q] = static_cast<int16_t>(~(sym + kCodes));
  child_[most_p_] = static_cast<int16_t>(q);
  freq_[r] = freq_[most_p_];
  freq_[q] = 0;
  block_[r] = block_[most_p_];
  if (most_p_ == kRootP) {
    freq_[kRootP] = 0xFFFF;
    edge_[block_[kRootP]]++;
  }
  parent_[r] = parent_[q] = static_cast<int16_t>(most_p_);
  block_[q] = static_cast<int16_t>(take_block());
  edge_[block_[q]] = static_cast<int16_t>(q);
  s_node_[sym + kCodes] = static_cast<int16_t>(q);
  most_p_ = q;
  update_p(sym);
}

unsigned DynHuff::decode_c(BitReader& in) {
  int c = child_[kRootC];
  // Children lie at higher indices than their parent, so a walk ends within the tree's size.
  for (int steps = 0; c > 0; steps++) {
    if (steps >= kTree) TRAP(err_archive_broken);
    // A 0 bit takes the second child, at c, and a 1 bit the first, at c - 1.
    c = child_[c - static_cast<int>(in.get(1))];
  }
  int sym = ~c;
  if (sym < 0 || sym >= n_max_) TRAP(err_archive_broken);
  update_c(sym);
  unsigned k = static_cast<unsigned>(sym);
  if (sym == n1_) k += in.get(8);
  return k;
}

unsigned DynHuff::decode_p(BitReader& in, uint32_t decoded) {
  // Adds the leaves that have come due: a first match at 200 decoded bytes adds symbols 1, 2 and
  // 3. Growth ends at the window size.
  while (decoded > next_count_) {
    make_new_node(static_cast<int>(next_count_ / 64));
    next_count_ += 64;
    if (next_count_ >= nn_) next_count_ = 0xFFFFFFFF;
  }
  int c = child_[kRootP];
  for (int steps = 0; c > 0; steps++) {
    if (steps >= kTree) TRAP(err_archive_broken);
    c = child_[c - static_cast<int>(in.get(1))];
  }
  int sym = ~c - kCodes;
  if (sym < 0 || sym >= 128) TRAP(err_archive_broken);
  update_p(sym);
  return (static_cast<unsigned>(sym) << 6) + in.get(6);
}

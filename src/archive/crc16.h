// CRC-16 as LZH archives use it (reflected polynomial 0xA001, initial value 0, no final
// inversion): the data CRC of members and the header CRC of level-1 and level-2 headers.
#pragma once

#include <cstddef>
#include <cstdint>

class Crc16 {
 public:
  void init() { value_ = 0; }
  void update(const void* data, size_t n);
  uint16_t value() const { return value_; }

 private:
  uint16_t value_ = 0;
};

uint16_t crc16(const void* data, size_t n);

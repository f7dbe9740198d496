#include "pavrinel-quic/queues.h"

namespace quic {

void DatagramQueue::push(Bytes datagram) {
    while (!empty() && bytes_ + datagram.size() > max_bytes_) pop();
    bytes_ += datagram.size();
    datagrams_.push_back(std::move(datagram));
}

Bytes DatagramQueue::pop() {
    Bytes datagram = std::move(datagrams_.front());
    datagrams_.pop_front();
    bytes_ -= datagram.size();
    return datagram;
}

std::size_t SendBuffer::append(std::span<const ByteView> parts) {
    const std::size_t before = bytes_;
    for (const auto part : parts) {
        if (!has_room()) break;
        bytes_ += chunks_.emplace_back(part.substr(0, max_bytes_ - bytes_)).size();
    }
    return bytes_ - before;
}

ByteView SendBuffer::unsent(std::size_t index) const {
    if (sent_.chunk + index >= chunks_.size()) return {};
    return ByteView(chunks_[sent_.chunk + index]).substr(index == 0 ? sent_.offset : 0);
}

void SendBuffer::acknowledge(std::size_t count) {
    bytes_ -= count;
    advance(acknowledged_, count);
    for (; acknowledged_.chunk > 0; --acknowledged_.chunk, --sent_.chunk) chunks_.pop_front();
}

void SendBuffer::advance(Position& position, std::size_t count) const {
    position.offset += count;
    while (position.chunk < chunks_.size() && position.offset >= chunks_[position.chunk].size()) {
        position.offset -= chunks_[position.chunk++].size();
    }
}

}  // namespace quic

// Keeps the threads of libavcodec's H.265 decoder from waiting on each other for ever.
#pragma once

struct AVCodecContext;

namespace prask {

/// Has each slice thread of `context` decode, in order, the rows of a picture whose number leaves its own remainder by
/// the number of threads. Does nothing to a context without slice threads. Call it once the context is open.
void give_each_thread_its_rows(AVCodecContext& context);

}  // namespace prask

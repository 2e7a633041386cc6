/* libVidora public interface (filled in with the exported functions). */
#ifndef VIDORA_H
#define VIDORA_H
#endif

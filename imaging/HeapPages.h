#pragma once

// Asks for the heap to be kept and backed by transparent huge pages where the
// system allows it. A press allocates and first touches some hundred
// megabytes of images, vectors and matrices; with 4 KB pages each first touch
// is a page fault, on a virtual machine a large share of a press. Blocks of
// up to 32 MB then come from the heap rather than mappings of their own, the
// heap keeps what is freed for the next press, and the heap grows in large
// steps that are advised for huge pages. Call it before each press: the
// first call sets this up, later calls advise what the heap has grown by.
// Without glibc it does nothing.
void PrepareHeapForPress();

// Makes every thread allocate from the one heap, as PrepareHeapForPress does;
// programs call it first thing in main(). It holds only for threads that
// allocate after it: a thread that allocates earlier gets an arena of its own,
// which the press's worker threads later take over, with fresh small pages for
// every block. Unlike PrepareHeapForPress it reserves nothing, so that a
// process under an address-space limit still starts and can report a refusal.
void UseOneHeapForAllThreads();

// Gives the free memory the heap keeps back to the system, before an
// allocation so large that what the heap holds for the next press would push
// the press's peak too high. Without glibc it does nothing.
void ReleaseFreeHeap();

/*
 * sml_task.h - how an element thread is handed its handle block (the
 * hand-over contract), for the element modules.
 *
 * SML_Create_Task starts the element's thread entry (void *t_XX_task(void
 * *arg)) with arg pointing at a hand-over record and waits on the handle's
 * SemUpdate. The thread keeps an SmlCreation from its first line: it copies
 * the creator's block, writes its run flag, sets itself up and then calls
 * release(true). Every other way out of the thread (a return, a failed
 * set-up) releases the creator with a failure from SmlCreation's
 * destructor, so creation never hangs; SML_Create_Task then joins the
 * ended thread and returns SML_RET_NO_INIT.
 */
#pragma once

#include "sml_types.h"

#include <atomic>

struct SmlHandOver {
    SML_HANDLE *handle;          /* the creator's block */
    std::atomic<int32_t> result; /* what the thread reports */
};

class SmlCreation {
  public:
    explicit SmlCreation(void *arg) : ho_(static_cast<SmlHandOver *>(arg)) {}
    ~SmlCreation()
    {
        if (ho_ != nullptr)
            release(false);
    }
    SmlCreation(const SmlCreation &) = delete;
    SmlCreation &operator=(const SmlCreation &) = delete;

    /* The creator's block; valid until release. */
    const SML_HANDLE &handle() const { return *ho_->handle; }

    /* Tells the creator the element is set up (ok) or has failed; after
     * this the creator's block must not be touched. */
    void release(bool ok)
    {
        SmlHandOver *ho = ho_;
        ho_ = nullptr;
        ho->result.store(ok ? SML_RET_OK : SML_RET_NO_INIT);
        sem_post(&ho->handle->SemUpdate);
    }

  private:
    SmlHandOver *ho_;
};

/* Element thread entries. */
extern "C" {
void *t_VI_task(void *arg);
void *t_VE_task(void *arg);
void *t_JE_task(void *arg);
void *t_AE_task(void *arg);
void *t_AEQ_task(void *arg);
void *t_NQ_task(void *arg);
void *t_SC_task(void *arg);
void *t_TO_task(void *arg);
void *t_RD_task(void *arg);
void *t_GX_task(void *arg);
}

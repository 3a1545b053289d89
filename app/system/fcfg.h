/*
 * fcfg.h - the INI-file wrapper over SimpleIni.
 *
 * An fcfg object is one INI document opened for reading ("r") or writing
 * ("w"). Opening (with the load) and closing (with the write) run under one
 * process-wide lock, so threads never load or write INI files at the same
 * time; the gets and sets in between work on the caller's own object.
 *
 * A document opened for writing replaces its file only at fcfg_close, and
 * only whole: the text goes to a temporary file beside it, is flushed to the
 * medium and then renamed over the old file, so a power cut leaves either
 * the old file or the new one.
 */
#pragma once

#define FCFG_PATH_MAX 79 /* board path of the file */

typedef struct fcfg fcfg;

/* Creates and destroys the INI lock; main creates it before any file work. */
int fcfg_lock_init(void);
int fcfg_lock_destroy(void);

/* Opens path (a board path) in mode "r" or "w". "w" starts an empty
 * document; "r" loads the file (an empty file is an empty document).
 * Null, after "fcfg_open load error", when the file cannot be opened or
 * parsed, or, for "w", when its folder cannot take the new file. */
fcfg *fcfg_open(const char *path, const char *mode);
/* In mode "w" writes the document (header, sections, footer) over the file;
 * frees the object. 1, or 0 when the file could not be written (it is then
 * left as it was). */
int fcfg_close(fcfg *cfg);

int fcfg_has_section(const char *section, fcfg *cfg);
int fcfg_add_section(const char *section, fcfg *cfg);
/* The value by strtol base 10; 0 when the section or key is missing. */
int fcfg_get_int(const char *section, const char *key, fcfg *cfg);
/* Copies at most len bytes of the value (strncpy); leaves buf alone and
 * returns 0 when the key is missing, else 1. */
int fcfg_get_string(const char *section, const char *key, char *buf, int len, fcfg *cfg);
/* Add or replace a key; 1, or 0 on failure. */
int fcfg_set_int(const char *section, const char *key, int value, fcfg *cfg);
int fcfg_set_string(const char *section, const char *key, const char *text, fcfg *cfg);

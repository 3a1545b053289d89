/*
 * board_ns_parts.h - what the pieces of board_ns.cpp share (board_ns.h
 * says what they do together): the helpers through descriptors, and each
 * piece's steps another piece uses. Each is said where it is defined.
 */
#pragma once

#include "board_images.h"
#include "board_ns.h"
#include "kx/unique_fd.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace board_ns_parts {

/* board_ns.cpp: folders and files through descriptors */
int open_folder_at(int dir, const char *name);
mode_t kind_at(int dir, const char *name);
bool names_in(int dir, std::vector<std::string> &names);
bool remove_tree_at(int dir, const std::string &name, const std::string &shown, std::string &err);
bool clean_folder(int dir, const std::string &shown, const std::vector<std::string> &keep, std::string &err);
int make_folder_at(int dir, const std::string &name, const std::string &shown, std::string &err);
void give_to_board(int dir, const char *name);
bool give_back_top(int top, const std::string &named, std::vector<std::string> &said, std::string &err);
std::string view_at(const std::string &path, const std::vector<BoardImage> &images, size_t i);
int make_path_at(int dir, const std::string &relative, const std::string &shown, std::string &err,
                 bool board = false);
int open_path_at(int dir, const std::string &relative, std::string &last);
int parent_of(const BoardRoot &root, const std::string &relative, std::string &name);
bool usable_host_folder(const std::string &path);
std::string fd_name(int fd);
bool holds_files(int dir);

/* board_ns_mounts.cpp: mounts through descriptors */
bool attach(int mnt, int at, const std::string &shown, std::string &err);
bool set_attrs(int mnt, uint64_t set, int userns, const std::string &shown, std::string &err);
int make_system(int ns, const std::vector<std::string> &host_folders, UniqueFd &ram, std::string &err);

/* board_ns_paths.cpp: host paths a user gives */
std::string host_absolute(const std::string &path);
int make_host_folder(const std::string &abs, mode_t mode, std::string &why);

/* board_ns_folder.cpp: the root's folder on the host */
int open_root(const std::string &path, bool &new_root, std::string &err);
bool lock_root(int dir, const std::string &path, std::string &err);
bool write_marker(int dir, const std::string &path, std::string &err);

/* board_ns_launcher.cpp: the launcher's own mount namespace */
std::string unescaped(const std::string &field);
bool at_or_above(const std::string &a, const std::string &b);

/* board_ns_images.cpp: what holds an image */
std::string image_held(int dir, const char *file, const std::string &shown, const std::string &path);

} // namespace board_ns_parts

/*
 * sysfs_gpio.h - sysfs GPIO pins through a handle with its own error text.
 *
 * Used by mculinkd for the power pins and the serial transmit pin, and by
 * the updater. Operations never print or exit: they return a negative code
 * and leave the cause in the handle (gpio_errmsg, gpio_errno).
 */
#pragma once

#include <cstddef>

enum gpio_direction { GPIO_DIR_IN = 0, GPIO_DIR_OUT = 1, GPIO_DIR_OUT_LOW = 2, GPIO_DIR_OUT_HIGH = 3 };
enum gpio_edge { GPIO_EDGE_NONE = 0, GPIO_EDGE_RISING = 1, GPIO_EDGE_FALLING = 2, GPIO_EDGE_BOTH = 3 };

enum gpio_error_code {
    GPIO_ERROR_ARG = -1,
    GPIO_ERROR_EXPORT = -2,
    GPIO_ERROR_OPEN = -3,
    GPIO_ERROR_IO = -4,
    GPIO_ERROR_CLOSE = -5,
    GPIO_ERROR_SET_DIRECTION = -6,
    GPIO_ERROR_GET_DIRECTION = -7,
    GPIO_ERROR_SET_EDGE = -8,
    GPIO_ERROR_GET_EDGE = -9,
};

typedef struct gpio_handle {
    unsigned int pin;
    int fd; /* the pin's value file, -1 when closed */
    int c_errno;
    char errmsg[96];
} gpio_t;

int gpio_open(gpio_t *gpio, unsigned int pin, gpio_direction direction);
int gpio_close(gpio_t *gpio);
int gpio_read(gpio_t *gpio, bool *value);
int gpio_write(gpio_t *gpio, bool value);
/* 1 on an edge event, 0 after timeout_ms. */
int gpio_poll(gpio_t *gpio, int timeout_ms);
int gpio_set_direction(gpio_t *gpio, gpio_direction direction);
int gpio_get_direction(gpio_t *gpio, gpio_direction *direction);
int gpio_supports_interrupts(gpio_t *gpio, bool *supported);
int gpio_set_edge(gpio_t *gpio, gpio_edge edge);
int gpio_get_edge(gpio_t *gpio, gpio_edge *edge);
int gpio_tostring(gpio_t *gpio, char *str, size_t len);

const char *gpio_errmsg(gpio_t *gpio);
int gpio_errno(gpio_t *gpio);
unsigned int gpio_pin(gpio_t *gpio);
int gpio_fd(gpio_t *gpio);

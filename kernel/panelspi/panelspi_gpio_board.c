// SPDX-License-Identifier: GPL-2.0
/*
 * panelspi_gpio_board.c - the panel's serial lines on the board: the SoC's
 * GPIO lines through the kernel's GPIO calls.
 */
#include <linux/gpio.h>

#include "panelspi_gpio.h"

/* The board kernel's pad-function call: puts a pad in its GPIO function. */
extern void kx_soc_pad_set_gpio(unsigned int gpio);

int pspi_gpio_request(unsigned int gpio, const char *label)
{
	return gpio_request(gpio, label);
}

void pspi_gpio_free(unsigned int gpio)
{
	gpio_free(gpio);
}

void pspi_gpio_set_function(unsigned int gpio)
{
	kx_soc_pad_set_gpio(gpio);
}

void pspi_gpio_output(unsigned int gpio, int value)
{
	gpio_direction_output(gpio, value);
}

void pspi_gpio_input(unsigned int gpio)
{
	gpio_direction_input(gpio);
}

void pspi_gpio_set(unsigned int gpio, int value)
{
	gpio_set_value(gpio, value);
}

int pspi_gpio_get(unsigned int gpio)
{
	return gpio_get_value(gpio);
}

int pspi_gpio_attach(void)
{
	return 0;
}

void pspi_gpio_detach(void)
{
}

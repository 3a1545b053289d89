/* SPDX-License-Identifier: GPL-2.0 */
/*
 * panelspi_gpio.h - the LCD panel's serial lines and how the driver reaches
 * them.
 *
 * The board build (panelspi_gpio_board.c) drives the SoC's GPIO lines; the
 * build for a virtual machine (panelspi_gpio_model.c) drives a model of the
 * five lines with the panel controller at their other end.
 */
#ifndef PANELSPI_GPIO_H
#define PANELSPI_GPIO_H

#define PANEL_GPIO_CLK 142
#define PANEL_GPIO_CS 143
#define PANEL_GPIO_RST 145
#define PANEL_GPIO_SDI 146 /* panel to host */
#define PANEL_GPIO_SDO 147 /* host to panel */

/* 0, or a negative error when the line does not exist or is in use. */
int pspi_gpio_request(unsigned int gpio, const char *label);
void pspi_gpio_free(unsigned int gpio);

/* Switches the pad to its GPIO function. */
void pspi_gpio_set_function(unsigned int gpio);

void pspi_gpio_output(unsigned int gpio, int value);
void pspi_gpio_input(unsigned int gpio);
void pspi_gpio_set(unsigned int gpio, int value);
int pspi_gpio_get(unsigned int gpio);

/* Called once at load (before any access) and once at unload. */
int pspi_gpio_attach(void);
void pspi_gpio_detach(void);

#endif

-- Tables the panel adds beside the plant schema (niz.sql). The panel creates what is missing at every
-- start, so a panel updated in the field gets them without a manual step. Each statement ends with ";"
-- at the end of its line; statements must be safe to repeat (CREATE TABLE IF NOT EXISTS).

-- Trends: one row per archived channel (main.localarhiv = 1) and minute, the evaluated value.
CREATE TABLE IF NOT EXISTS localarchive (
  `id`    INT NOT NULL,
  `dt`    DATETIME NOT NULL,
  `value` DOUBLE NOT NULL,
  PRIMARY KEY (`id`, `dt`),
  KEY `localarchive_dt` (`dt`)
) ENGINE=InnoDB;
-- Trends: min–max of the minute rows per channel over 5 min (level 1), 30 min (2) and 3 h (3), so a long
-- range reads a few thousand rows instead of every minute.
CREATE TABLE IF NOT EXISTS localarchive_minmax (
  `level`    TINYINT NOT NULL,
  `id`       INT NOT NULL,
  `dt`       DATETIME NOT NULL,
  `vmin`     DOUBLE NOT NULL,
  `vmax`     DOUBLE NOT NULL,
  `first_dt` DATETIME NOT NULL,
  `last_dt`  DATETIME NOT NULL,
  PRIMARY KEY (`level`, `id`, `dt`),
  KEY `localarchive_minmax_dt` (`level`, `dt`)
) ENGINE=InnoDB;
-- Trends: the channels last chosen on the graphs screen, in their order.
CREATE TABLE IF NOT EXISTS trendchoice (
  `pos` INT NOT NULL PRIMARY KEY,
  `id`  INT NOT NULL
) ENGINE=InnoDB;
-- Readings waiting for the central server, oldest first; a row goes once the server confirmed it.
-- state 0: waiting, 1: set aside (the server refused its values; `refused` says why).
CREATE TABLE IF NOT EXISTS `outbox` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `datesend` DATETIME NOT NULL,
  `reading` MEDIUMTEXT NOT NULL,
  `state` TINYINT NOT NULL DEFAULT 0,
  `refused` VARCHAR(500) NULL,
  PRIMARY KEY (`id`),
  KEY `outbox_waiting` (`state`, `id`),
  KEY `outbox_time` (`datesend`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Tables the panel adds beside the plant schema (niz.sql). The panel creates what is missing at every
-- start, so a panel updated in the field gets them without a manual step. Each statement ends with ";"
-- at the end of its line; statements must be safe to repeat (CREATE TABLE IF NOT EXISTS).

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

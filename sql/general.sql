-- Exchange server database (`general`): the registration table; object tables are made by the panels.
SET NAMES utf8mb4;

CREATE TABLE IF NOT EXISTS `settings` (
  `id`  INT NOT NULL AUTO_INCREMENT,
  `obj` VARCHAR(255) NOT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
